#include "app/startup_warmup.h"

#include "app/exception_logging.h"

#include <QBuffer>
#include <QByteArray>
#include <QFontDatabase>
#include <QImageReader>

#include <exception>

namespace quillmere::app {

namespace {

void warm_up() {
    QFontDatabase::families();
    // A reader left to find the format of data it does not know asks every image plugin, loading each.
    QByteArray nothing;
    QBuffer device(&nothing);
    device.open(QIODevice::ReadOnly);
    QImageReader(&device).canRead();
}

} // namespace

StartupWarmup::StartupWarmup()
    : thread_([] {
          try {
              warm_up();
          } catch (...) {
              handle_top_level_exception(std::current_exception());
          }
      }) {}

StartupWarmup::~StartupWarmup() {
    if (thread_.joinable()) thread_.join();
}

} // namespace quillmere::app
