// On Linux the registry and the fixed drive-C places do not exist: the
// scanners that read only them find nothing, whatever the home folder holds.
#include <gtest/gtest.h>

#include "support/profile.h"
#include "traces/anti_forensics.h"
#include "traces/registry_traces.h"
#include "traces/shell_traces.h"
#include "traces/system_traces.h"

namespace kestrel {
namespace {

TEST(FixedPlaces, NothingToReadOnLinux) {
  // The relative layout of those places below the home folder is not read.
  test::TestProfile profile;
  profile.write("Windows/Prefetch/CCLEANER.EXE-00000000.pf", "");
  profile.write("$Recycle.Bin/S-1/$Rwurst.jar", "");
  profile.write("Windows/INF/setupapi.dev.log", "usbstor x.exe");
  EXPECT_TRUE(scan_registry_traces().empty());
  EXPECT_TRUE(scan_anti_forensics().empty());
  EXPECT_TRUE(scan_recycle_bin_traces().empty());
  EXPECT_TRUE(scan_usb_traces().empty());
  EXPECT_TRUE(scan_system_traces().empty());
}

}  // namespace
}  // namespace kestrel
