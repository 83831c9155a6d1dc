/*
 * Passes once fixture.h compiles and the program links; it asserts nothing.
 */
#include "fixture.h"
TEST(Placeholder, Nothing) {}
