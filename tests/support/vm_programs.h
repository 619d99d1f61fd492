// Filter programs written in byte code: the x86, delta and upcase filters as the native
// standard filters compute them. Used to cross-check the interpreter and as fuzz seeds.
#pragma once

#include <stdint.h>

#include <vector>

std::vector<uint8_t> x86_program(bool with_e9);
std::vector<uint8_t> delta_program();
std::vector<uint8_t> upcase_program();
