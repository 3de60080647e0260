/*
 * child.cpp - the child mode of this test program (updchild.h).
 */
#include "updchild.h"

[[maybe_unused]] static const bool dirs_set = updtest::set_tree_dirs();

TEST(H8Child, DISABLED_Main) { updtest::child_main(nullptr); }
