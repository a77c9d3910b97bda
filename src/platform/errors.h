// The program's error numbers. Disk and file errors travel as these values
// from the platform layer through jobs to whoever shows them; they become
// text only for display. The numbers are those the program has always used,
// so that codes kept in logs and state files keep their meaning.
#pragma once

#include <cstdint>
#include <string>

namespace cx {

inline constexpr int kErrorNone = 0;
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorTooManyOpenFiles = 4;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidHandle = 6;
inline constexpr int kErrorNotEnoughMemory = 8;
inline constexpr int kErrorInvalidData = 13;
// The rename would cross file systems; the data has to be copied.
inline constexpr int kErrorNotSameDevice = 17;
inline constexpr int kErrorWriteProtect = 19;
inline constexpr int kErrorSharingViolation = 32;
inline constexpr int kErrorNotSupported = 50;
inline constexpr int kErrorFileExists = 80;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorDiskFull = 112;  // also a short write
inline constexpr int kErrorInvalidName = 123;
inline constexpr int kErrorDirNotEmpty = 145;
inline constexpr int kErrorFilenameTooLong = 206;
inline constexpr int kErrorFileTooLarge = 223;
inline constexpr int kErrorStoppedOnLink = 681;  // a link leads out of the folder
inline constexpr int kErrorOperationAborted = 995;
inline constexpr int kErrorIoDevice = 1117;
inline constexpr int kErrorNotFound = 1168;  // also a short read
inline constexpr int kErrorTooManyLinks = 1921;

// An errno without a number of its own is kept whole in the low bits under
// this flag, so its system text can still be shown.
inline constexpr int kErrorFromErrno = 0x20000000;

// The program's number for an errno of a file operation. 0 stays 0.
int error_from_errno(int err);

// The errno behind a program number: the flagged errno itself, or the errno
// that stands for the number; 0 when there is none.
int errno_of_error(int code);

// Text for display: the system's own text where an errno stands behind the
// number, else the program's.
std::u16string error_text(int code);

}  // namespace cx
