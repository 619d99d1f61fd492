// Switches the ANSI code page to the synthetic double-byte code page of the POSIX seam for
// the scope of a test (lead bytes 0x81-0x9F and 0xE0-0xFC; a lead byte and any following
// byte form one character), and rebuilds the DBCS table on entry and exit.
#pragma once

#include <gtest/gtest.h>

#include "platform/os/os.h"
#include "platform/text.h"

class DoubleByteAnsi {
 public:
  DoubleByteAnsi() : on_(os::test::set_double_byte_ansi(true)) { build_dbcs_table(); }
  ~DoubleByteAnsi() {
    os::test::set_double_byte_ansi(false);
    build_dbcs_table();
  }
  DoubleByteAnsi(const DoubleByteAnsi&) = delete;
  DoubleByteAnsi& operator=(const DoubleByteAnsi&) = delete;
  // False where the system keeps its real ANSI code page (Windows).
  bool on() const { return on_; }

 private:
  bool on_;
};

#define SKIP_WITHOUT_DOUBLE_BYTE(guard) \
  if (!(guard).on()) GTEST_SKIP() << "no synthetic double-byte code page on this platform"
