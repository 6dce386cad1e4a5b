// The stores behind keyring::Open. Each Open* returns an error when its
// store is not available here, which makes Open try the next one.
#pragma once

#include <string>

#include "libs/errors/errors.h"
#include "libs/keyring/keyring.h"

namespace zyx::keyring::internal {

errors::Result<KeyringPtr> OpenSecretService(const Config& cfg);
errors::Result<KeyringPtr> OpenKWallet(const Config& cfg);
errors::Result<KeyringPtr> OpenPass(const Config& cfg);
errors::Result<KeyringPtr> OpenFile(const Config& cfg);

// The user's home directory ($HOME, else the password database).
std::string HomeDir();
// A leading "~" replaced by HomeDir().
std::string ExpandTilde(const std::string& path);
// The session bus address: $DBUS_SESSION_BUS_ADDRESS, else the socket
// $XDG_RUNTIME_DIR/bus when it exists; empty when there is no session bus
// (no X11 autolaunch: a keyring never starts a bus of its own).
std::string SessionBusAddress();
// True when the session bus has `name` or can start its owner.
bool SessionBusHasName(const char* name);

}  // namespace zyx::keyring::internal
