// The module loader with the tests' own modules alpha and beta, imaged by the build as the
// controller's modules are: loads in import order, binding by name, every refusal path, and the
// build's digest checked against sha256sum.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/platform/host_file.h"
#include "tests/platform/shell/shell_fixture.h"

namespace {

// Puts module images on the flash disk, loads them with ld lines and checks the printed reason,
// the symbol table and the loaded state. SetUp registers the built modules, which makes them known
// but does not load them; loading also needs a matching image file. installImage copies the image
// the build wrote, while imageOf gives the same text from the program, for tests that alter it.
// shellOutput runs a host command to get a digest worked out independently.
std::string shellOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  // Waits for the command to end. Its exit status is dropped, so a failed command shows only in
  // its output.
  pclose(pipe);
  return out;
}

class ShellLoader : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // A second registration of the same module is refused, so whatever an earlier test registered
    // must be gone by now.
    for (const ShellModuleDesc& module : shellBuiltModules()) {
      ASSERT_EQ(shellModuleRegister(module), OS_OK) << module.fileName;
    }
  }

  // The two names are separate so that an image can be stored under a file name other than its
  // own.
  void installImage(const std::string& file, const std::string& as) const {
    writeFlash(as, readFile(std::string(SHELL_TEST_MODULE_DIR) + "/" + file));
  }

  std::string imageOf(const char* fileName) const {
    for (const ShellModuleDesc& module : shellBuiltModules()) {
      if (module.fileName == fileName) return shellModuleImageText(module);
    }
    return "";
  }
};

TEST_F(ShellLoader, TheBuildRegistersModulesInOrderWithTheImagesItWrote) {
  // The order counts: beta imports from alpha, so alpha has to come first.
  std::vector<ShellModuleDesc> modules = shellBuiltModules();
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].fileName, "alpha.o");
  EXPECT_EQ(modules[1].fileName, "beta.o");
  ASSERT_EQ(modules[1].imports.size(), 1u);
  EXPECT_EQ(modules[1].imports[0].name, "alphaTwice");
  // The signature is held by pointer, so the type itself is compared and not the address.
  EXPECT_TRUE(*modules[1].imports[0].signature == typeid(int(int)));
  for (const ShellModuleDesc& module : modules) {
    EXPECT_EQ(readFile(std::string(SHELL_TEST_MODULE_DIR) + "/" + module.fileName),
              shellModuleImageText(module));
  }
  EXPECT_NE(modules[0].digest, modules[1].digest);
  EXPECT_EQ(shellModuleRegister(modules[0]), OS_ERROR) << "a module is registered once";
}

TEST_F(ShellLoader, DigestIsSha256OfTheManifestOfTheModuleArchive) {
  std::filesystem::path archive(SHELL_TEST_ALPHA_ARCHIVE);
  // Changes into the archive's folder first, because sha256sum prints the name as given and that
  // line is hashed too; a full path would alter the digest.
  std::string command = "cd '" + archive.parent_path().string() +
                        "' && { printf 'module alpha.o\\n'; sha256sum '" +
                        archive.filename().string() + "'; } | sha256sum";
  std::string reference = shellOutput(command);
  // The digest is the first 64 characters; sha256sum prints a file name after it. An empty output,
  // as from a command that could not start, stops here.
  ASSERT_GE(reference.size(), 64u) << command;
  EXPECT_EQ(shellBuiltModules()[0].digest, reference.substr(0, 64));
}

TEST_F(ShellLoader, ModulesLoadAfterTheirImportsAndBindByName) {
  installImage("alpha.o", "alpha.o");
  installImage("beta.o", "beta.o");

  int status = 0;
  // beta is tried first on purpose: its import is not there yet, and the refusal must leave
  // neither its symbol nor its loaded mark.
  EXPECT_EQ(run("ld < /flash/beta.o", &status),
            "ld: 'beta.o' not loaded: unresolved import(s) alphaTwice\n");
  EXPECT_EQ(status, OS_ERROR);
  EXPECT_FALSE(shellSymExists("betaQuadruple"));
  EXPECT_FALSE(shellModuleLoaded("beta.o"));

  EXPECT_EQ(run("ld < /flash/alpha.o", &status), "value = 0 = 0x0\n");
  EXPECT_EQ(status, OS_OK);
  EXPECT_TRUE(shellModuleLoaded("alpha.o"));
  EXPECT_EQ(run("alphaName"), "value = \"alpha\"\n");

  EXPECT_EQ(run("ld < /flash/beta.o"), "value = 0 = 0x0\n");
  // alpha's doubling applied twice: 3 gives 6, then 12.
  EXPECT_EQ(run("betaQuadruple 3"), "value = 12 = 0xc\n");
  EXPECT_EQ(run("alphaCount"), "value = 2 = 0x2\n") << "beta called alpha's function twice";

  // Loading again changes nothing.
  EXPECT_EQ(run("ld < /flash/alpha.o"), "value = 0 = 0x0\n");
  // Still 2, so the second load did not start the module afresh.
  EXPECT_EQ(run("alphaCount"), "value = 2 = 0x2\n");
}

TEST_F(ShellLoader, ImageIsKnownByItsContentNotItsFileName) {
  installImage("alpha.o", "ALPHA.O");
  EXPECT_EQ(run("ld < /flash/ALPHA.O"), "value = 0 = 0x0\n");
  EXPECT_TRUE(shellModuleLoaded("alpha.o"));
}

TEST_F(ShellLoader, RefusalsPrintTheirReasonAndLoadNothing) {
  std::string alpha = imageOf("alpha.o");
  std::string wrongDigest = alpha;
  // Steps over the 7 characters of the label and its space to the first digit of the digest.
  // Changing that one digit to a different one is enough for a mismatch.
  size_t digestAt = wrongDigest.find("digest ") + 7;
  wrongDigest[digestAt] = wrongDigest[digestAt] == '0' ? '1' : '0';
  std::string unknown = alpha;
  // The 12 characters replaced are the whole name entry; the rest of the image stays as it was.
  unknown.replace(unknown.find("name alpha.o"), 12, "name zeta.o");

  struct Refusal {
    const char* file;  // written to the flash disk first, unless null
    std::string content;
    const char* line;
    const char* reason;
  };
  // The first row needs the file to be absent. The oversized image is alpha's own text with enough
  // line ends to pass the limit. In the last three rows the image is sound and only the path is
  // refused, even where .. would lead back to the flash disk.
  const Refusal cases[] = {
      {nullptr, "", "ld < /flash/alpha.o", "ld: cannot open '/flash/alpha.o'\n"},
      {"alpha.o", wrongDigest, "ld < /flash/alpha.o",
       "ld: '/flash/alpha.o' does not match module 'alpha.o' of this controller (wrong digest)\n"},
      {"zeta.o", unknown, "ld < /flash/zeta.o",
       "ld: '/flash/zeta.o' holds module 'zeta.o', which this controller does not have\n"},
      {"junk.o",
       "\x7f"
       "ELF not an image",
       "ld < /flash/junk.o", "ld: '/flash/junk.o' is not a module image\n"},
      {"extra.o", alpha + "more\n", "ld < /flash/extra.o",
       "ld: '/flash/extra.o' is not a module image\n"},
      {"big.o", alpha + std::string(SHELL_IMAGE_MAX, '\n'), "ld < /flash/big.o",
       "ld: '/flash/big.o' is not a module image\n"},
      {"alpha.o", alpha, "ld < /log/alpha.o", "ld: '/log/alpha.o' is not on the flash disk\n"},
      {"alpha.o", alpha, "ld < alpha.o", "ld: 'alpha.o' is not on the flash disk\n"},
      {"alpha.o", alpha, "ld < /flash/../flash/alpha.o",
       "ld: cannot open '/flash/../flash/alpha.o'\n"},
  };
  for (const Refusal& c : cases) {
    if (c.file != nullptr) writeFlash(c.file, c.content);
    int status = 0;
    EXPECT_EQ(run(c.line, &status), c.reason) << c.line;
    EXPECT_EQ(status, OS_ERROR) << c.line;
    EXPECT_FALSE(shellModuleLoaded("alpha.o")) << c.line;
    EXPECT_FALSE(shellSymExists("alphaTwice")) << c.line;
    // Removed after each row, so that no row finds the file of another.
    if (c.file != nullptr) std::filesystem::remove(flashPath(c.file));
  }
}

TEST_F(ShellLoader, ExportThatClashesLoadsNothingOfTheModule) {
  installImage("alpha.o", "alpha.o");
  // The plus turns the lambda into a plain function pointer, from which shellFunc can take the
  // signature.
  ASSERT_EQ(shellSymAdd(shellFunc(
                "alphaName", +[]() { return 0; })),
            OS_OK);
  EXPECT_EQ(run("ld < /flash/alpha.o"),
            "ld: 'alpha.o' not loaded: symbol 'alphaName' is already defined\n");
  // Loading is all or nothing: the export that did not clash must not be left in the table either.
  EXPECT_FALSE(shellSymExists("alphaTwice"));
  EXPECT_FALSE(shellModuleLoaded("alpha.o"));
}

}  // namespace
