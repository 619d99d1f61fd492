// The execution level in an application manifest: whether Windows starts the program
// with the user's rights (asInvoker), with the highest rights the user can have
// (highestAvailable), or only as an administrator (requireAdministrator). It is the
// attribute "level" of the element requestedExecutionLevel, inside trustInfo, security,
// requestedPrivileges.
#pragma once

#include <string>

namespace qel::pe {

bool is_execution_level(const std::string& level);

// Sets the level in a manifest (XML text): the level attribute of its
// requestedExecutionLevel element is replaced or added; a manifest without that element
// gets one, inside its requestedPrivileges element when it has one, else in a trustInfo
// block before the end of its assembly element. Comments and other markup are passed
// over. False with a reason when there is no assembly element to put it in.
bool set_execution_level(std::string* manifest, const std::string& level, std::string* error);

// The level the manifest asks for; empty when it names none.
std::string execution_level_of(const std::string& manifest);

// A manifest that asks for a level and nothing else, for a program that has none.
std::string manifest_with_level(const std::string& level);

}  // namespace qel::pe
