// `qel texts` and the translated texts of `qel sfx --texts FILE --codepage N`.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace qel::commands {

// Prints the translation template on standard output.
int run_texts();

// The block of translated texts that goes between `stub` and the archive: the file
// `texts_file` (UTF-8) converted to `code_page` (0: not given). A Linux stub shows UTF-8
// (65001, its default); a Windows stub needs the code page named. Warnings go to standard
// error; failures throw QelError.
std::vector<uint8_t> translated_texts_block(const std::string& texts_file, unsigned code_page,
                                            const std::vector<uint8_t>& stub);

// The code page named by `--codepage`: digits of a supported Windows code page.
unsigned parse_code_page(const std::string& value);

}  // namespace qel::commands
