// Socket error numbers. Network errors travel as the numbers the program has
// always used for them (those of Windows Sockets), because the protocol code
// tests some of them by value: a closed connection, a time-out, a refused
// connect. An errno is mapped once, where the system call fails; other errnos
// are kept whole under kErrorFromErrno (platform/errors.h) so their system
// text can still be shown.
#pragma once

#include <string>

#include "platform/errors.h"

namespace cx {

inline constexpr int kNetInterrupted = 10004;
inline constexpr int kNetAccessDenied = 10013;
inline constexpr int kNetInvalidArgument = 10022;
inline constexpr int kNetTooManySockets = 10024;  // out of file descriptors
inline constexpr int kNetWouldBlock = 10035;      // also "connect in progress"
inline constexpr int kNetAddressInUse = 10048;
inline constexpr int kNetAddressNotAvailable = 10049;
inline constexpr int kNetNetworkUnreachable = 10051;
inline constexpr int kNetConnectionAborted = 10053;  // closed by the peer, or end of stream
inline constexpr int kNetNoBufferSpace = 10055;
inline constexpr int kNetNotConnected = 10057;
inline constexpr int kNetTimedOut = 10060;
inline constexpr int kNetConnectionRefused = 10061;
inline constexpr int kNetHostUnreachable = 10065;
inline constexpr int kNetHostNotFound = 11001;

// The program's number for the errno of a socket call. 0 stays 0.
int net_error_from_errno(int err);

// True for the numbers that mean the process or the system ran out of
// descriptors or buffers: a listener stops accepting and tries again later.
bool net_error_is_resource_shortage(int code);

// True for the numbers that mean the handle itself is unusable (closed, not
// a socket, not listening), as opposed to a failure of one operation.
bool net_error_is_bad_handle(int code);

// The system's text (one line, single spaces) for a socket number and for an
// errno kept whole; error_text() for the rest, so that one call serves any
// error number. The program has words of its own for a closed connection, a
// time-out and an unknown host; they live in the string table, and the code
// that shows an error asks for them by number (config/error_texts.h), so
// this text is only the fallback below the string table.
std::u16string net_error_text(int code);

}  // namespace cx
