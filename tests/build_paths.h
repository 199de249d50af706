// Files that the build makes and the test programs read, by their paths in the build folder.
// A test program that reads one is given its definition by a source the build generates for it
// (castwick_test_paths, cmake/CastwickTests.cmake). As compile definitions, these paths would put
// the build folder on every test source's command line, and a fresh checkout elsewhere would
// compile every test anew instead of taking it from ccache.
#pragma once

namespace build_paths {

/// The monitor's resources, compiled from monitor/ui/orvel.rc.
extern const char kOrvelResources[];
/// The monitor's header of resource and message ids, whose text a test reads.
extern const char kOrvelResourceIds[];
/// The resources of the win32sim tests' own script of every form the resource reader reads.
extern const char kFormsResources[];
/// The Linux Dovetrim program.
extern const char kDovetrim[];

}  // namespace build_paths
