// A unit as libETC would hold it, compiled only by the test
// Layers.UpwardIncludeFails with libETC's include path: its own header, one
// of libAPI below it and the router client it is tied to are found; the
// memory contexts of crfclib, above it and outside the tie, are not, so
// this file must not compile.
#include "prod.h"
#include "Path.h"
#include "tncrfc.h"
#include "mtx.h"
