/*
 * Runs read_options on made-up command lines and compares the returned flags with the expected
 * ones. The fixture points three entries of the os table at fakes: one supplies the text, one
 * records and splits it through the real CommandLineToArgvW, and one records what is freed. The
 * fakes are plain functions with no context argument, so they share the global fake, which the
 * fixture resets before each of its tests. A last test covers require by itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include "launcher/options.h"
#include "syscall_override.h"
#include "verify/integrity_failure.h"

namespace {

struct command_line_calls {
  const wchar_t* command_line = L"";
  bool split_fails = false;
  const wchar_t* split_input = nullptr;
  LPWSTR* array = nullptr;  // what the split returned
  std::vector<HLOCAL> freed;
} fake;

LPWSTR WINAPI fake_command_line() { return const_cast<LPWSTR>(fake.command_line); }

LPWSTR* WINAPI split(LPCWSTR command_line, int* count) {
  fake.split_input = command_line;
  // The failing path leaves fake.array null and calls nothing real, so no memory exists that would
  // have to be freed.
  if (fake.split_fails) {
    *count = 3;  // a count beside a null array must not be trusted
    return nullptr;
  }
  fake.array = real_os.CommandLineToArgvW(command_line, count);
  return fake.array;
}

HLOCAL WINAPI record_free(HLOCAL memory) {
  fake.freed.push_back(memory);
  // The block came from the real split, so it must really be released after it is recorded, or
  // each row would leak one.
  return real_os.LocalFree(memory);
}

class ReadOptions : public ::testing::Test {
 protected:
  ReadOptions() {
    fake = command_line_calls{};
    os.GetCommandLineW = fake_command_line;
    os.CommandLineToArgvW = split;
    os.LocalFree = record_free;
  }
  // A member is constructed before the constructor body runs, so this object exists before the
  // first entry of os is replaced.
  os_override restore;
};

TEST_F(ReadOptions, MatchesWholeArgumentsExactly) {
  struct row {
    const wchar_t* command_line;
    bool verify_only, silent, use_opengl;
  };
  const row rows[] = {
      {LR"("C:\Games\Vornaxel RPG.exe")", false, false, false},
      {LR"("C:\Games\Vornaxel RPG.exe" --verificar)", true, false, false},
      {LR"("C:\Games\Vornaxel RPG.exe" --silencioso)", false, true, false},
      {LR"("C:\Games\Vornaxel RPG.exe" --opengl)", false, false, true},
      {LR"(launcher --opengl --silencioso --verificar)", true, true, true},
      {LR"(launcher --silencioso foo --opengl bar)", false, true, true},
      {LR"(launcher --opengl --opengl)", false, false, true},
      // The split removes the quotation marks, so a quoted option matches.
      {LR"(launcher "--opengl" "--verificar")", true, false, true},
      // Variants match nothing.
      {LR"(launcher --OPENGL --Verificar --SILENCIOSO)", false, false, false},
      {LR"(launcher --opengl=1 --verificar=yes --silencioso=)", false, false, false},
      {LR"(launcher -opengl -verificar -silencioso)", false, false, false},
      {LR"(launcher /opengl /verificar /silencioso)", false, false, false},
      {LR"(launcher ---opengl --openg --opengll)", false, false, false},
      {LR"(launcher "--opengl " " --verificar" "")", false, false, false},
      {LR"(launcher --opengl--silencioso)", false, false, false},
      // Argument 0 is the program path, never an option.
      {LR"(--opengl)", false, false, false},
      {LR"(--verificar --silencioso)", false, true, false},
  };
  // With "launcher --silencioso foo --opengl bar" the split gives five arguments; the unknown foo
  // and bar are passed over and do not end the search, so silent and use_opengl are both set.
  for (const row& r : rows) {
    SCOPED_TRACE(r.command_line);
    fake.command_line = r.command_line;
    fake.freed.clear();
    const run_flags flags = read_options();
    EXPECT_EQ(flags.verify_only, r.verify_only);
    EXPECT_EQ(flags.silent, r.silent);
    EXPECT_EQ(flags.use_opengl, r.use_opengl);
    // Both sides are pointers, so this compares addresses: the text must reach the split as the
    // system handed it out, not as a copy.
    EXPECT_EQ(fake.split_input, r.command_line);
    ASSERT_NE(fake.array, nullptr);
    // The array and its strings are one block, so exactly one free of the array pointer is
    // expected.
    EXPECT_EQ(fake.freed, std::vector<HLOCAL>{fake.array});
  }
}

TEST_F(ReadOptions, ACommandLineThatCannotBeSplitGivesNoOptions) {
  // All three options are present, so flags that stay false can be due only to the failed split.
  fake.command_line = L"launcher --verificar --silencioso --opengl";
  fake.split_fails = true;
  const run_flags flags = read_options();
  EXPECT_FALSE(flags.verify_only);
  EXPECT_FALSE(flags.silent);
  EXPECT_FALSE(flags.use_opengl);
  EXPECT_TRUE(fake.freed.empty());
}

TEST(Require, RaisesTheIntegrityFailureOnlyWhenFalse) {
  EXPECT_NO_THROW(require(true));
  EXPECT_TRUE(raises_integrity_failure([] { require(false); }));
}

}  // namespace
