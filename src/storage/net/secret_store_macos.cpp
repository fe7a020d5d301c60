// Keychain Services: one generic-password item per service and account.
#if defined(__APPLE__)

#include "storage/net/secret_store.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <memory>
#include <type_traits>

namespace quillmere::storage::net {
namespace {

// Deleter that gives one owned Core Foundation reference back. CFRelease must not be called with
// null, hence the check.
struct CfRelease {
    void operator()(CFTypeRef value) const {
        if (value) CFRelease(value);
    }
};
// Core Foundation reference types are already pointers, while unique_ptr expects the type pointed
// to, so the pointer is stripped: CfPtr<CFStringRef> holds a CFStringRef.
template <typename T>
using CfPtr = std::unique_ptr<std::remove_pointer_t<T>, CfRelease>;

// Builds the dictionary that identifies one item. Load, save and remove all start from it, so they
// address the same item; load and save then add their own keys. The type callbacks make the
// dictionary retain its values, so the two strings may be released on return.
CfPtr<CFMutableDictionaryRef> item_query(const QString& service, const QString& account) {
    CfPtr<CFMutableDictionaryRef> query(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CfPtr<CFStringRef> s(service.toCFString());
    CfPtr<CFStringRef> a(account.toCFString());
    CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(query.get(), kSecAttrService, s.get());
    CFDictionarySetValue(query.get(), kSecAttrAccount, a.get());
    return query;
}

} // namespace

std::optional<QString> SystemSecretStore::load(const QString& service, const QString& account) {
    auto query = item_query(service, account);
    // Asks for the secret bytes themselves; the limit of one makes the result a single data object
    // rather than an array, which the cast below relies on.
    CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
    CFTypeRef found = nullptr;
    if (SecItemCopyMatching(query.get(), &found) != errSecSuccess || !found) return std::nullopt;
    // The copy call hands over a reference that the caller must release, so it is owned from here
    // on.
    CfPtr<CFDataRef> data(static_cast<CFDataRef>(found));
    // The length is passed explicitly because the data carries no terminating zero.
    return QString::fromUtf8(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                             static_cast<qsizetype>(CFDataGetLength(data.get())));
}

void SystemSecretStore::save(const QString& service, const QString& account, const QString& secret) {
    const QByteArray bytes = secret.toUtf8();
    CfPtr<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.constData()), bytes.size()));
    auto query = item_query(service, account);
    CfPtr<CFMutableDictionaryRef> update(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(update.get(), kSecValueData, data.get());
    // Updating comes first because SecItemAdd refuses an item that already exists. The query
    // selects the item, and the second dictionary holds just the attribute to change.
    OSStatus status = SecItemUpdate(query.get(), update.get());
    if (status == errSecItemNotFound) {
        // Nothing to update, so the same query becomes the description of the new item once it
        // carries the secret.
        CFDictionarySetValue(query.get(), kSecValueData, data.get());
        status = SecItemAdd(query.get(), nullptr);
    }
    if (status != errSecSuccess)
        throw SecretStoreError(QStringLiteral("The keychain did not store the secret (status %1).").arg(status));
}

bool SystemSecretStore::remove(const QString& service, const QString& account) {
    const OSStatus status = SecItemDelete(item_query(service, account).get());
    // An item that was not there counts as removed.
    return status == errSecSuccess || status == errSecItemNotFound;
}

} // namespace quillmere::storage::net

#endif
