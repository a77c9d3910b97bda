/*
 * Checks that error_from_errno turns system errno values into the program's error numbers, and
 * that error_text gives back the system's own text for the errno behind a number. An errno with no
 * number of its own is kept whole by or-ing it into kErrorFromErrno, so EDOM becomes
 * kErrorFromErrno | EDOM and its text is strerror(EDOM). Numbers with no errno behind them get
 * fixed text, or "Error N" when unknown.
 */
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "foundation/text_encoding.h"

namespace cx {
namespace {

TEST(Errors, FileErrnosMapToProgramNumbers) {
  struct Case {
    int err;
    int code;
  };
  const Case cases[] = {
      {0, kErrorNone},
      {ENOENT, kErrorFileNotFound},
      {ENOTDIR, kErrorPathNotFound},
      {EACCES, kErrorAccessDenied},
      {EPERM, kErrorAccessDenied},
      {EISDIR, kErrorAccessDenied},
      {EMFILE, kErrorTooManyOpenFiles},
      {ENOSPC, kErrorDiskFull},
      {EDQUOT, kErrorDiskFull},
      {ENODATA, kErrorNotFound},
      {EXDEV, kErrorNotSameDevice},
      {EDOM, kErrorFromErrno | EDOM},  // no number of its own: kept whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_from_errno(c.err), c.code) << "errno " << c.err;
  }
}

TEST(Errors, TextIsTheSystemsForTheErrnoBehindTheNumber) {
  // Where several errnos share one number, the text comes from a single errno: ENOSPC for disk
  // full, never EDQUOT.
  EXPECT_EQ(error_text(kErrorDiskFull), decode_utf8(std::strerror(ENOSPC)));
  EXPECT_EQ(error_text(kErrorFileNotFound), decode_utf8(std::strerror(ENOENT)));
  EXPECT_EQ(error_text(kErrorFromErrno | EDOM), decode_utf8(std::strerror(EDOM)));
  EXPECT_EQ(error_text(kErrorNotSameDevice), decode_utf8(std::strerror(EXDEV)));
  EXPECT_EQ(error_text(kErrorNotFound), decode_utf8(std::strerror(ENODATA)));
  // No errno behind these.
  EXPECT_EQ(error_text(kErrorInvalidData), u"The data is invalid");
  EXPECT_EQ(error_text(123456), u"Error 123456");
}

}  // namespace
}  // namespace cx
