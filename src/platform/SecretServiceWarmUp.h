#pragma once

// The keychain's first read of the stored session, at launch, would load the secret
// service library, connect to the service and open its encrypted session (a key
// exchange) on the main thread while the window is being made. These set that up
// on a thread of their own instead, so that the read itself is only the look-up.

// Whether the keychain reads and writes through the desktop's secret service here
// (it prefers the wallet on a KDE desktop, and follows QTKEYCHAIN_BACKEND).
bool keychainUsesSecretService();

// Starts the set-up where the keychain uses the secret service; returns at once. The
// thread stays, idle, to deliver the service's D-Bus signals to what it set up. A
// failure (no service, no library) leaves everything to the keychain's own read,
// which then reports it.
void warmUpSecretService();

// Whether the set-up has finished (successfully or not); for tests.
bool secretServiceWarmUpFinished();
