# Writes the installer's manifest without its comments and without the layout between its
# elements: Windows reads the elements and attributes only, and the stub carries the
# manifest in every installer. The checked-in file keeps the comments that explain it.
#   cmake -DINPUT=qelsfx.manifest -DOUTPUT=compact.manifest -P CompactManifest.cmake
file(READ ${INPUT} text)
string(REGEX REPLACE "<!--([^-]|-[^-])*-->" "" text "${text}")
# Line breaks and indentation between elements, then inside an element's attribute list.
string(REGEX REPLACE ">[ \t\r\n]+<" "><" text "${text}")
string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
string(STRIP "${text}" text)
# Rewritten only when it changes, so that configuring again rebuilds no resources.
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
