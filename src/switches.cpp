/*
 * Holds the one process-wide TestSwitches object, at its defaults.
 */
#include "switches.hpp"

TestSwitches test_switches;
