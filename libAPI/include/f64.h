/* f64.h - the large-file status unit; its declarations are in FileSys.h. */
#ifndef F64_H
#define F64_H
#include "FileSys.h"
#endif
