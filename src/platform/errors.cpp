#include "platform/errors.h"

#include "platform/net_errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "foundation/text_encoding.h"

namespace cx {
namespace {

struct ErrnoMapping {
  int err;
  int code;
};

// The first row for a code is also the errno whose text stands for it.
constexpr ErrnoMapping kMappings[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    // Opening a folder as a file is a refusal, not a missing file.
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EROFS, kErrorWriteProtect},
    {EBUSY, kErrorSharingViolation},
    {ETXTBSY, kErrorSharingViolation},
    {EOPNOTSUPP, kErrorNotSupported},
    {EEXIST, kErrorFileExists},
    {EXDEV, kErrorNotSameDevice},
    {EINVAL, kErrorInvalidParameter},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {ENAMETOOLONG, kErrorFilenameTooLong},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EFBIG, kErrorFileTooLarge},
    {ECANCELED, kErrorOperationAborted},
    {EIO, kErrorIoDevice},
    {ENODATA, kErrorNotFound},
    {ELOOP, kErrorTooManyLinks},
};
static_assert(EOPNOTSUPP == ENOTSUP, "one row serves both names on this platform");

// strerror_r comes in two flavours; either way the text ends up in `buf`
// or behind the returned pointer.
[[maybe_unused]] const char* pick_text(int result, const char* buf) { return result == 0 ? buf : nullptr; }
[[maybe_unused]] const char* pick_text(const char* result, const char*) { return result; }

std::u16string system_text(int err) {
  char buf[256] = {};
  const char* text = pick_text(strerror_r(err, buf, sizeof buf), buf);
  if (text == nullptr || *text == '\0') {
    std::snprintf(buf, sizeof buf, "Unknown error %d", err);
    text = buf;
  }
  return decode_utf8(text);
}

}  // namespace

int error_from_errno(int err) {
  if (err == 0) return kErrorNone;
  for (const ErrnoMapping& m : kMappings) {
    if (m.err == err) return m.code;
  }
  return kErrorFromErrno | err;
}

int errno_of_error(int code) {
  if (code > 0 && (code & kErrorFromErrno) != 0) return code & ~kErrorFromErrno;
  for (const ErrnoMapping& m : kMappings) {
    if (m.code == code) return m.err;
  }
  return 0;
}

std::u16string error_text(int code) {
  if (code == kErrorNone) return u"No error";
  // Socket errors: the system's words for the errno behind the number.
  if (code >= 10000 && code <= 11999) return net_error_text(code);
  if (code == kErrorInvalidData) return u"The data is invalid";
  if (code == kErrorInvalidName) return u"The file name is not valid";
  if (int err = errno_of_error(code); err != 0) return system_text(err);
  char buf[48];
  std::snprintf(buf, sizeof buf, "Error %d", code);
  return decode_utf8(buf);
}

}  // namespace cx
