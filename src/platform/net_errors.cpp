/*
 * Translates errno values to the program's socket numbers and back, and turns any error number
 * into one line of display text. net_error_from_errno takes the first table row for an errno, or
 * keeps an unlisted errno whole under kErrorFromErrno. errno_of_net_error reverses either form.
 * net_error_text uses that errno to fetch the system's message, and otherwise falls back to a
 * "Socket error" line or to error_text().
 */
#include "platform/net_errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/text_encoding.h"

namespace cx {
namespace {

// Several errnos share one number, as EMFILE and ENFILE both do for kNetTooManySockets, so looking
// a number up yields its first row: kNetWouldBlock gives EAGAIN.
struct NetMapping {
  int err;
  int code;
};

// The first row for a number is also the errno whose text stands for it.
constexpr NetMapping kNetMappings[] = {
    {EINTR, kNetInterrupted},
    {EACCES, kNetAccessDenied},
    {EINVAL, kNetInvalidArgument},
    {EMFILE, kNetTooManySockets},
    {ENFILE, kNetTooManySockets},
    {EAGAIN, kNetWouldBlock},
    {EINPROGRESS, kNetWouldBlock},
    {EALREADY, kNetWouldBlock},
    {EADDRINUSE, kNetAddressInUse},
    {EADDRNOTAVAIL, kNetAddressNotAvailable},
    {ENETUNREACH, kNetNetworkUnreachable},
    {ECONNRESET, kNetConnectionAborted},
    {EPIPE, kNetConnectionAborted},
    {ECONNABORTED, kNetConnectionAborted},
    {ENOBUFS, kNetNoBufferSpace},
    {ENOMEM, kNetNoBufferSpace},
    {ENOTCONN, kNetNotConnected},
    {ETIMEDOUT, kNetTimedOut},
    {ECONNREFUSED, kNetConnectionRefused},
    {EHOSTUNREACH, kNetHostUnreachable},
    {EHOSTDOWN, kNetHostUnreachable},
};
// EWOULDBLOCK has no row of its own; without this equality it would fall through to
// kErrorFromErrno.
static_assert(EAGAIN == EWOULDBLOCK, "one row serves both names on this platform");

int errno_of_net_error(int code) {
  // Only a positive number carrying the flag is taken as a kept-whole errno, which is recovered by
  // clearing the flag.
  if (code > 0 && (code & kErrorFromErrno) != 0) return code & ~kErrorFromErrno;
  for (const NetMapping& m : kNetMappings) {
    if (m.code == code) return m.err;
  }
  // 0 means no errno stands behind the number, as for kNetHostNotFound, which has no row.
  return 0;
}

// strerror_r has two forms: one returns 0 and fills buf, the other returns the text pointer.
// Overload resolution picks the matching form, and the unused one is marked so.
[[maybe_unused]] const char* pick_text(int result, const char* buf) { return result == 0 ? buf : nullptr; }
[[maybe_unused]] const char* pick_text(const char* result, const char*) { return result; }

// The system's text on one line: every CR or LF becomes a space, no space is
// doubled, and it fits the 256-unit buffer the display code has always used.
std::u16string one_line_system_text(int err) {
  char buf[256] = {};
  const char* text = pick_text(strerror_r(err, buf, sizeof buf), buf);
  if (text == nullptr || *text == '\0') {
    std::snprintf(buf, sizeof buf, "Unknown error %d", err);
    text = buf;
  }
  std::string line;
  // The 255 limit keeps the line within the 256-unit buffer. "Connection\r\nreset" becomes
  // "Connection reset": the CR turns into a space, and the LF's space is skipped as doubled.
  for (const char* p = text; *p != '\0' && line.size() < 255; ++p) {
    char c = (*p == '\r' || *p == '\n') ? ' ' : *p;
    if (c == ' ' && !line.empty() && line.back() == ' ') continue;
    line.push_back(c);
  }
  return decode_utf8(line);
}

}  // namespace

int net_error_from_errno(int err) {
  if (err == 0) return kErrorNone;
  for (const NetMapping& m : kNetMappings) {
    if (m.err == err) return m.code;
  }
  // An unlisted errno such as EBADF becomes kErrorFromErrno | EBADF, the form
  // net_error_is_bad_handle tests for.
  return kErrorFromErrno | err;
}

bool net_error_is_resource_shortage(int code) {
  return code == kNetTooManySockets || code == kNetNoBufferSpace;
}

bool net_error_is_bad_handle(int code) {
  return code == kNetInvalidArgument || code == (kErrorFromErrno | EBADF) || code == (kErrorFromErrno | ENOTSOCK);
}

std::u16string net_error_text(int code) {
  // Numbers 10000 to 11999 count as socket numbers. 10061 maps to ECONNREFUSED and shows its
  // system text; 11001 has no row and shows "Socket error 11001".
  const bool socket_number = code >= 10000 && code < 12000;
  if (socket_number || (code > 0 && (code & kErrorFromErrno) != 0)) {
    if (int err = errno_of_net_error(code); err != 0) return one_line_system_text(err);
    if (socket_number) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "Socket error %d", code);
      return decode_utf8(buf);
    }
  }
  // Every other number, and a flagged one whose errno part is 0, goes to error_text.
  return error_text(code);
}

}  // namespace cx
