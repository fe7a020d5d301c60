#pragma once

// The Dropbox provider: sign-in and token storage, the client, file trees, links and the sync adapter.
#include "storage/dropbox/adapter.h"
#include "storage/dropbox/client.h"
#include "storage/dropbox/client_config.h"
#include "storage/dropbox/entry.h"
#include "storage/dropbox/errors.h"
#include "storage/dropbox/file_tree.h"
#include "storage/dropbox/keychain.h"
#include "storage/dropbox/oauth.h"
#include "storage/dropbox/settings.h"
