// Which of the processor's cryptographic instructions the crypt layer may use.
//
// The program is built for baseline x86 (i686 for the shipping stub), so the SHA and AES
// instructions are compiled only into the functions that carry target attributes, and they
// are reached only after these probes have said yes. The plain C paths stay the reference:
// they are what runs on older processors, and tests compare the two.
#pragma once

// SHA extensions together with SSSE3 and SSE4.1 (the byte shuffles around them).
bool crypt_sha_hardware();
// AES-NI together with SSE2.
bool crypt_aes_hardware();

// Tests and benchmarks: false forces the reference paths until it is set back to true.
// Returns the previous setting.
bool crypt_allow_hardware(bool allowed);

// GCC on i386 may assume a 16-byte aligned stack on entry, which Windows does not
// guarantee; the entry points of the vector code realign it themselves.
#if defined(__i386__)
#define CRYPT_ALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define CRYPT_ALIGN_STACK
#endif
