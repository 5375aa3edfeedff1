// Ending the providers a host started when the host itself is stopped. A host stopped by SIGINT,
// SIGTERM, SIGHUP or SIGPIPE (its output closed) ends every provider it started (SIGTERM, then SIGKILL after a short grace)
// and removes their socket files and socket folders before it exits with 128 + the signal's
// number. Providers are also started with the parent-death signal SIGKILL, so even a host
// killed outright takes its providers with it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "utils/error.h"

namespace plugin::host {

// Call first thing in main, before any thread starts: blocks the four signals in the calling
// thread (and so in every thread made after it) and waits for them on a thread of its own.
// `onSignal` (may be null) runs on that thread before the clean-up, for a last word on standard
// error; it must not block. When that thread cannot start, the signals are left as they were and
// ReserveProvider answers why, so that no provider is started that a signal would leave behind.
void InstallTerminationCleanup(void (*onSignal)(int signal) = nullptr);

// What the clean-up knows of one started provider. Register answers a handle for the updates.
int RegisterProvider(pid_t pid, const std::string& socket_dir);
// A provider made known before anything is made for it, so that a signal at any moment finds
// everything that exists: reserve, then MakeProviderFolder, then ForkProvider. The error is
// the clean-up's thread's that could not start.
utils::Expected<int> ReserveProvider();
// Makes the folder of the mkdtemp template `tmpl` (filled in place) and records it under `handle`
// in one step. Answers 0, or mkdtemp's errno.
int MakeProviderFolder(int handle, std::string* tmpl);
// fork(), with the child recorded under `handle` before a signal can be handled: the clean-up
// ends it from its first moment. The child must only exec or _exit.
pid_t ForkProvider(int handle);
// The socket folders a signal would remove now.
std::vector<std::string> RegisteredFolders();
void SetProviderSocket(int handle, const std::string& socket_path);
// A socket the host made itself (a callback server's), removed on a signal.
void AddHostSocket(int handle, const std::string& socket_path);
void UnregisterProvider(int handle);

// Ends every provider made known here and removes their sockets and folders, as a stop signal
// does; the table stays locked, for a host that ends next.
void EndAllProviders();

// Ends the process (SIGTERM, a short grace, then SIGKILL) and reaps it; true when it is gone.
bool EndProcess(pid_t pid);
// Removes a folder and the files directly in it.
void RemoveFolder(const std::string& dir);

// The start of the name of a provider's own socket folder made by the host process `pid`
// ("vq-plugin-PID-"); a random part follows.
std::string SocketFolderPrefix(pid_t pid);
// Removes the socket folders in `base` that hosts killed outright left behind: folders of this
// user named by SocketFolderPrefix whose host process is gone, that hold nothing but sockets and
// empty "hostcb" files, and none of whose sockets is served any more. Symbolic links are never
// followed; anything else is left alone. Answers how many folders went.
int SweepSocketFolders(const std::string& base);

}  // namespace plugin::host
