/*
 * path_internal.h - helpers shared by the two source files of the Path
 * unit: canonical forms on std::string, and the copy of a result into a
 * static buffer that refuses an over-long path instead of cutting it.
 */
#ifndef PATH_INTERNAL_H
#define PATH_INTERNAL_H

#include <string>

#include "Path.h"

namespace path_detail {

/* Copies s into buf (PATH_BUFFER_SIZE bytes).  More than PATH_MAX_TEXT
 * characters: buf becomes the empty text, errno 7, false. */
bool put(char *buf, const std::string &s);

/* Canonical form: separators, "~" / "~user", trailing "/". */
std::string normalize(const std::string &path);
/* Joining step of Path_AddName (without the final normalisation). */
std::string add_name(const std::string &dir, const std::string &name);
/* Absolute canonical form, "." and ".." resolved textually. */
std::string make_absolute(const std::string &path);
std::string remove_name_last(const std::string &canonical);
std::string current_directory();
bool too_long(const char *text);

} // namespace path_detail

#endif
