/*
 * Fills the unset collaborators of the Dropbox settings with working defaults: transport, secret
 * store, browser, clock, sleep and random source. Values already set are kept, so each can be
 * replaced on its own.
 */
#include "storage/dropbox/settings.h"

#include "storage/net/curl_http_transport.h"

#include <algorithm>
#include <random>
#include <thread>

namespace quillmere::storage::dropbox {
namespace {

void sleep_in_steps(double seconds) {
    // Short steps keep a long wait from overshooting much when the system clock jumps.
    constexpr double STEP_SECONDS = 0.25;
    // A fixed deadline keeps late wake-ups from adding up: 0.6 seconds sleeps about 0.25, 0.25 and
    // 0.1. A negative wait returns at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, seconds));
    while (true) {
        const auto left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, STEP_SECONDS)));
    }
}

double uniform_fraction() {
    // One generator per thread, because a shared one would need a lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

} // namespace

DropboxSettings resolve_settings(DropboxSettings settings) {
    if (!settings.transport) settings.transport = std::make_shared<net::CurlHttpTransport>();
    if (!settings.secret_store) settings.secret_store = std::make_shared<net::SystemSecretStore>();
    if (!settings.browser) settings.browser = std::make_shared<net::SystemBrowserOpener>();
    if (!settings.clock) settings.clock = &base::utc_now;
    if (!settings.sleep) settings.sleep = &sleep_in_steps;
    if (!settings.random_fraction) settings.random_fraction = &uniform_fraction;
    return settings;
}

} // namespace quillmere::storage::dropbox
