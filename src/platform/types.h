// Basic types shared by every layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One UTF-16 code unit. Wide names are UTF-16 on every platform (wchar_t is 32-bit on Linux).
typedef char16_t wchar16;

// The system's name buffers: 1023 characters plus the terminator.
constexpr int kMaxName = 1024;
