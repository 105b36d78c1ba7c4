// The INI reader of the Windows build, with the interface of inih (Debian's libinih,
// which the Linux build links) so that IniConfig reads its configuration the same way
// on both systems.
#ifndef MDLINK_TOOLS_COMMON_WIN32_INI_H
#define MDLINK_TOOLS_COMMON_WIN32_INI_H

// Called for each name=value pair (and again for each continuation line of a value);
// returns non-zero to go on, 0 to count the line as an error.
typedef int (*ini_handler)(void* user, const char* section, const char* name, const char* value);

// Both return 0 on success, the number of the first line in error (parsing goes on after
// it), and ini_parse -1 when the file cannot be opened.
int ini_parse(const char* filename, ini_handler handler, void* user);
int ini_parse_string(const char* text, ini_handler handler, void* user);

#endif  // MDLINK_TOOLS_COMMON_WIN32_INI_H
