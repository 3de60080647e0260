/*
 * child.cpp - the child mode of this test program (updchild.h).
 */
#include "updchild.h"

TEST(H8Child, DISABLED_Main) { updtest::child_main(nullptr); }
