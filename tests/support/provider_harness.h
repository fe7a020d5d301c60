#pragma once

#include "storage/provider_registry.h"
#include "storage/remote_client.h"
#include "storage/storage_location.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing {

// What one cloud provider's fake must offer for the shared provider suite: a signed-in client and the
// adapter on a fake server, ways to lay out items there and to script its failures, and the codes this
// provider gives where providers differ. A new provider passes the suite by adding one of these.
class ProviderHarness {
public:
    virtual ~ProviderHarness() = default;

    virtual const storage::ProviderAdapter& adapter() const = 0;
    // A new client with write access on the stored sign-in.
    virtual std::unique_ptr<storage::RemoteProviderClient> client() = 0;
    // The location of a folder, as the folder pickers would build it.
    virtual storage::StorageLocation location(const QString& folder_id) const = 0;

    // --- items on the fake; ids are those the client uses
    virtual QString root_id() const = 0;
    virtual QString add_folder(const QString& parent_id, const std::string& name) = 0;
    virtual QString add_file(const QString& parent_id, const std::string& name, const std::string& content) = 0;
    // The content of the file of that name in the folder; none when there is no such file.
    virtual std::optional<std::string> content_of(const QString& parent_id, const std::string& name) const = 0;
    // Folders of that name in the folder.
    virtual int folders_named(const QString& parent_id, const std::string& name) const = 0;
    // False once the item is deleted or in the trash.
    virtual bool is_live(const QString& item_id) const = 0;
    virtual void set_list_page_size(std::size_t size) = 0;
    // Folder listings the fake has answered so far.
    virtual int listing_requests() const = 0;
    // An upload larger than this goes in more than one request.
    virtual std::size_t upload_chunk_bytes() const = 0;

    // --- failures
    // The next folder listing is answered with this status (429, 503, ...), in this provider's form.
    virtual void fail_next_listing(int status) = 0;
    // The next folder creation is answered with a 409 conflict, in this provider's form.
    virtual void fail_next_folder_create_with_conflict() = 0;
    // The access tokens the client holds run out: the fake refuses them with 401 and the clock moves on.
    virtual void expire_access_tokens() = 0;
    virtual int token_refreshes() const = 0;
    // The stored sign-in is revoked at the provider and the person declines the browser sign-in.
    virtual void revoke_sign_in() = 0;
    virtual bool has_stored_sign_in() const = 0;
    // Waits the client asked for, in seconds.
    virtual std::vector<double> sleeps() const = 0;

    // --- codes where the providers differ
    virtual QString conflict_code() const = 0;
    virtual QString revoked_sign_in_code() const = 0;
};

struct ProviderHarnessFactory {
    const char* name;
    std::function<std::unique_ptr<ProviderHarness>()> make;
};

// One harness per provider: Dropbox and Google Drive, each on its fake.
std::vector<ProviderHarnessFactory> provider_harnesses();

} // namespace quillmere::testing
