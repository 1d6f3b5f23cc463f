#include <gtest/gtest.h>

#include <cerrno>

#include "platform/io_error.h"

namespace kelmo::io {
namespace {

TEST(IoError, ThreeFormsOfEachRepresentation) {
  IoError not_found = IoError::os(ENOENT);
  EXPECT_EQ(not_found.description(), "entity not found");
  EXPECT_EQ(not_found.display(), "No such file or directory (os error 2)");
  EXPECT_EQ(not_found.debug(), "Error { repr: Os { code: 2, message: \"No such file or directory\" } }");

  IoError custom = IoError::custom(ErrorKind::Other, "Could not read enough bytes");
  EXPECT_EQ(custom.description(), "Could not read enough bytes");
  EXPECT_EQ(custom.display(), "Could not read enough bytes");
  EXPECT_EQ(custom.debug(),
            "Error { repr: Custom(Custom { kind: Other, error: StringError(\"Could not read enough bytes\") }) }");

  IoError bare = IoError::custom_name(ErrorKind::InvalidInput, "DataMagic");
  EXPECT_EQ(bare.debug(), "Error { repr: Custom(Custom { kind: InvalidInput, error: DataMagic }) }");

  IoError kind = IoError::simple(ErrorKind::UnexpectedEof);
  EXPECT_EQ(kind.description(), "unexpected end of file");
  EXPECT_EQ(kind.display(), "unexpected end of file");
  EXPECT_EQ(kind.debug(), "Error { repr: Kind(UnexpectedEof) }");
}

TEST(IoError, KindsFromErrno) {
  struct Case {
    int code;
    const char* description;
  };
  const Case cases[] = {
      {ENOENT, "entity not found"},          {EACCES, "permission denied"},
      {EPERM, "permission denied"},          {EEXIST, "entity already exists"},
      {EPIPE, "broken pipe"},                {ETIMEDOUT, "timed out"},
      {EINVAL, "invalid input parameter"},   {EAGAIN, "operation would block"},
      {EADDRINUSE, "address in use"},        {EADDRNOTAVAIL, "address not available"},
      {ECONNABORTED, "connection aborted"},  {ECONNRESET, "connection reset"},
      {ENOTCONN, "not connected"},           {ECONNREFUSED, "connection refused"},
      {ENOSPC, "other os error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(IoError::os(c.code).description(), c.description);
  }
}

}  // namespace
}  // namespace kelmo::io
