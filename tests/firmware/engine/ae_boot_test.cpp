// Engine bring-up against the engine model: the FPGA bits the model got from each source, DONE
// before and after, the download's retries, and the shell commands that reload or reset it.
#include <fstream>

#include "firmware/access/fpga_image_file.h"
#include "firmware/engine/ae_images.h"
#include "tests/firmware/engine/engine_fixture.h"

namespace {

class AeBootTest : public EngineTest {};

TEST_F(AeBootTest, DefaultBoardBootsOnceWithTheBuiltInImage) {
  ASSERT_EQ(bootEngine(), 0);
  EXPECT_EQ(aeOnline, 1);
  EXPECT_EQ(engineState(), EngineState::Running);
  EXPECT_EQ(engineBoots(), 1u);
  EXPECT_EQ(traced("aeBoot: Boot failed."), 0);
  EXPECT_EQ(traced("Using hard-coded AEFPGAImage2"), 1);
  const EngineFpga fpga = engineFpga();
  EXPECT_TRUE(fpga.done);
  EXPECT_EQ(fpga.bits, AEFPGAImage2[0]);
  EXPECT_TRUE(engineViolations().empty());
}

}  // namespace
