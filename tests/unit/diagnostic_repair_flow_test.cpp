/*
 * Drives repair_after_report() from a finished diagnosis to the text it prints and the exit code
 * it returns, on real folders under a temporary root. The fixture lays out a complete release and
 * an empty user-data folder; a test adds entries, builds the diagnosis and runs the repair. Moves
 * to the bin reach a fake shell operation that logs the path in recycled, and downloads reach a
 * fake server. Entries have to be on disk before the diagnosis is built, because the repair starts
 * from the findings it holds.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "diagnostic/console/run.h"
#include "diagnostic/report/report_text.h"
#include "fake_streams.h"
#include "syscall_override.h"
#include "tests/support/fake_release_server.h"
#include "tests/support/fixture_files.h"
#include "verify/protected_files.h"

namespace {

// The entries the fake shell took away, in order.
std::vector<std::wstring> recycled;

// Takes the entry away, as a move to the bin does.
int WINAPI recycle(LPSHFILEOPSTRUCTW operation) {
  // pFrom is a list of paths ended by two nulls. Building a wstring from it stops at the first
  // null, so the log keeps the first path of an operation.
  recycled.push_back(operation->pFrom);
  remove_tree(operation->pFrom);
  return 0;
}

bool ends_with(const std::wstring& text, const std::wstring& tail) {
  // The sizes are compared first because the subtraction below is unsigned and would wrap around
  // for a text shorter than the tail.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class RepairAfterReport : public ::testing::Test {
 protected:
  // The members are built before this body runs, so restore already exists when the system calls
  // are replaced. install and user_data are built from root and have to stay declared after it.
  RepairAfterReport() {
    use_fake_streams();
    recycled.clear();
    os.SHFileOperationW = recycle;
    make_folder(install);
    make_folder(user_data);
    copy_release_into(install);
  }

  // The report already shown, as diagnose() leaves it.
  diagnosis reported(bool repair) const {
    // The folders are identified at this moment, after the inspection. A folder swapped later is
    // therefore told apart from the one identified here, even if its path is the same.
    diagnosis done{0, STD_OUTPUT_HANDLE, L"", {{install, user_data}, L"", repair}, {}, {}};
    done.found = inspect(done.arguments.request);
    done.folders = identify_checked_folders(done.found);
    done.exit_code = done.found.launcher_would_start() ? 0 : 1;
    done.text = report_text(done.found);
    return done;
  }

  // What the console shows, or the file holds, decoded.
  std::wstring shown() const {
    // One wide unit per byte is always room enough: a UTF-8 character of one to three bytes
    // becomes one unit, and one of four bytes becomes two. With no bytes, or with bytes that are
    // not valid UTF-8, the conversion returns 0 and the decoded part is empty.
    std::wstring text(streams.file_bytes.size(), L'\0');
    text.resize(::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, streams.file_bytes.data(),
                                      static_cast<int>(streams.file_bytes.size()), text.data(),
                                      static_cast<int>(text.size())));
    return streams.console_text + text;
  }

  const temp_folder root;
  const std::wstring install = root / L"Vornaxel RPG", user_data = root / L"dados";
  const os_override restore;
  fake_release_server server;
};

// LICENSE held open by another program: it cannot be read, so neither
// moved nor fetched again.
std::wstring held_path;
HANDLE WINAPI held_open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD flags, HANDLE model) {
  // The comparison is by exact spelling, so the file counts as held just for callers that open it
  // by this same path.
  if (path == held_path) {
    ::SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  return real_os.CreateFileW(path, access, share, security, disposition, flags, model);
}

TEST_F(RepairAfterReport, MovesOnlyOnAnExplicitYesOrUnderReparar) {
  struct row {
    const char* case_name;
    HANDLE output;
    DWORD processes;
    bool repair;
    std::deque<std::wstring> typed;
    bool asks;
    bool moves;
  };
  // The line has 304 units and arrives as reads of 256 and 48. The first read alone, an S followed
  // by blanks, would pass for a yes, so the answer can be judged only once the rest of the line is
  // known.
  const std::wstring long_line = L"S" + std::wstring(300, L' ') + L"x\r\n";
  // A question needs a console that this process has to itself and no --reparar. In the rows with
  // a prompt or a redirected output an S is already waiting, yet it must not be read as consent.
  // The last row has an n waiting, which --reparar must leave without effect.
  const row rows[] = {
      {"alone on the console, S", console_out, 1, false, {L"S\r\n"}, true, true},
      {"alone on the console, s", console_out, 1, false, {L"s\r\n"}, true, true},
      {"alone on the console, S among blanks", console_out, 1, false, {L"  S \t\r\n"}, true, true},
      {"alone on the console, Enter", console_out, 1, false, {L"\r\n"}, true, false},
      {"alone on the console, n", console_out, 1, false, {L"n\r\n"}, true, false},
      {"alone on the console, N", console_out, 1, false, {L"N\r\n"}, true, false},
      {"alone on the console, sim", console_out, 1, false, {L"sim\r\n"}, true, false},
      {"alone on the console, S twice", console_out, 1, false, {L"S S\r\n"}, true, false},
      {"alone on the console, no answer", console_out, 1, false, {}, true, false},
      {"alone on the console, a line longer than one read",
       console_out,
       1,
       false,
       {long_line.substr(0, 256), long_line.substr(256)},
       true,
       false},
      // Only the last read is a yes: a line longer than one read is no answer.
      {"alone on the console, a long line whose last read is S alone",
       console_out,
       1,
       false,
       {std::wstring(256, L' '), L"S\r\n"},
       true,
       false},
      {"from a prompt", console_out, 2, false, {L"S\r\n"}, false, false},
      {"redirected", file_out, 1, false, {L"S\r\n"}, false, false},
      {"redirected, --reparar", file_out, 1, true, {}, false, true},
      {"from a prompt, --reparar", console_out, 2, true, {}, false, true},
      {"alone on the console, --reparar", console_out, 1, true, {L"n\r\n"}, false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    // A row that moves the file takes it away, so it is written again for the next one.
    write_file(install + L"\\init.lua", "print('ola')\n");
    const diagnosis done = reported(r.repair);
    ASSERT_EQ(done.exit_code, 1);
    // The diagnosis is built before the streams are reset, so the text checked below comes from
    // the repair alone.
    streams = fake_streams{};
    recycled.clear();
    streams.output = r.output;
    streams.processes_on_console = r.processes;
    streams.typed = r.typed;
    const std::size_t typed_reads = r.typed.size();

    const int exit_code = repair_after_report(done);
    const std::wstring text = shown();
    const std::wstring offer =
        L"\r\nO diagnóstico pode mover para a Lixeira 1 item que o launcher "
        L"não aceita:\r\n  - " +
        install + L"\\init.lua\r\n";
    EXPECT_EQ(text.find(offer) == 0, r.asks) << ::testing::PrintToString(text);
    if (r.asks) {
      EXPECT_NE(text.find(L"\r\nMover este item para a Lixeira? Digite S e Enter para mover, ou só "
                          L"Enter para não mover nada: "),
                std::wstring::npos);
      // With nothing queued one read is still tried, and its failure counts as no answer. A long
      // line is read to its end, so its remainder cannot answer a later question.
      EXPECT_EQ(streams.reads, typed_reads == 0 ? 1 : typed_reads) << "the whole line is read";
    } else {
      EXPECT_TRUE(r.repair || text.empty()) << "without --reparar, nothing but the report";
    }
    EXPECT_EQ(recycled.size(), r.moves ? 1u : 0u);
    if (r.moves) {
      // init.lua was the one problem in the installation, so the check made after the move finds
      // nothing and the exit code turns from 1 to 0.
      EXPECT_EQ(exit_code, 0);
      EXPECT_NE(text.find(L"\r\nMovendo 1 item para a Lixeira:\r\n  - " + install +
                          L"\\init.lua: movido para a Lixeira.\r\n\r\nA instalação verificada de "
                          L"novo, depois da reparação:\r\n\r\nDiagnóstico da instalação"),
                std::wstring::npos)
          << ::testing::PrintToString(text);
      EXPECT_TRUE(ends_with(text, L"\r\nResultado: o launcher iniciaria o cliente.\r\n"));
    } else {
      EXPECT_EQ(exit_code, 1);
      EXPECT_EQ(read_file(install + L"\\init.lua"), "print('ola')\n");
      if (r.asks) {
        EXPECT_TRUE(ends_with(text, L": Nada foi movido.\r\n")) << ::testing::PrintToString(text);
      }
    }
  }
}

TEST_F(RepairAfterReport, TheVerdictAfterARepairIsThatOfWhatRemains) {
  write_file(install + L"\\init.lua");
  write_file(install + L"\\LICENSE", "alterado");
  // The server refuses the new copy of LICENSE, so the altered file stays where it is. It is
  // missing from recycled below, and it is the one problem left in the verdict once both scripts
  // have gone.
  server.file(release_row(L"LICENSE")).status = HTTP_STATUS_NOT_FOUND;
  write_file(user_data + L"\\bot.lua");
  const int exit_code = repair_after_report(reported(true));
  // The order counts here as well: entries of the installation go before those of the user data.
  EXPECT_EQ(recycled,
            (std::vector<std::wstring>{install + L"\\init.lua", user_data + L"\\bot.lua"}));
  EXPECT_EQ(exit_code, 1);
  const std::wstring text = shown();
  EXPECT_TRUE(
      ends_with(text, L"\r\nResultado: o launcher recusaria esta instalação (1 problema).\r\n"))
      << ::testing::PrintToString(text);
}

TEST_F(RepairAfterReport, UnderRepararItSaysWhenNothingCanBeRepaired) {
  streams.output = file_out;
  EXPECT_EQ(repair_after_report(reported(true)), 0);
  EXPECT_EQ(shown(), L"") << "a clean installation has nothing to say after its report";

  // The path is marked before reported() runs, so the inspection itself already finds the file
  // unreadable. The streams need no reset, because the first repair wrote nothing.
  held_path = install + L"\\LICENSE";
  os.CreateFileW = held_open;
  EXPECT_EQ(repair_after_report(reported(true)), 1);
  EXPECT_EQ(shown(),
            L"\r\nNenhum dos problemas acima pode ser resolvido movendo um item para a Lixeira "
            L"ou baixando um arquivo de novo: veja o que fazer em cada grupo.\r\n");
  EXPECT_TRUE(recycled.empty());
  // An unreadable file is not asked for from the server, since it could not be replaced while it
  // is held.
  EXPECT_TRUE(server.requests().empty());
}

// The command line of a diagnosis under --reparar of the fixture's folders.
std::wstring command_line;
LPWSTR WINAPI given_command_line() { return command_line.data(); }

// Swaps a checked folder for another real folder, no link, at the same path,
// when the walk of the user data first lists it: while the checks run.
struct {
  std::wstring folder, other;
  std::wstring swap_at;  // the listing that swaps, once; empty once done
} swap;
// The checked folder has to give up its name first, because MoveFileW does not replace an existing
// folder. Clearing swap_at makes a swap during a listing happen once, however often the same
// folder is listed afterwards.
void swap_folders() {
  ::MoveFileW(swap.folder.c_str(), (swap.folder + L" antiga").c_str());
  ::MoveFileW(swap.other.c_str(), swap.folder.c_str());
  swap.swap_at.clear();
}
// The swap comes before the real call, so when the user-data folder is the one swapped, its walk
// already lists the folder put in its place.
HANDLE WINAPI swapping_listing(LPCWSTR pattern, LPWIN32_FIND_DATAW entry) {
  if (!swap.swap_at.empty() && pattern == swap.swap_at) swap_folders();
  return real_os.FindFirstFileW(pattern, entry);
}

TEST_F(RepairAfterReport, MovesNothingFromAFolderSwappedWhileTheChecksRunOrBeforeTheRepair) {
  struct row {
    const char* case_name;
    bool installation;   // else the user-data folder
    bool while_checked;  // else between the report and the repair
  };
  const row rows[] = {
      {"the user-data folder, while the checks walk it", false, true},
      {"the installation folder, while the checks walk the user data", true, true},
      {"the user-data folder, between the report and the repair", false, false},
      {"the installation folder, between the report and the repair", true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    recycled.clear();
    streams = fake_streams{};
    streams.output = file_out;
    write_file(install + L"\\init.lua", "print('ola')\n");
    write_file(user_data + L"\\bot.lua", "-- bot\n");
    // The other folder holds entries of the same names, a player's own.
    swap.folder = r.installation ? install : user_data;
    swap.other = root / L"outra";
    make_folder(swap.other);
    write_file(swap.other + (r.installation ? L"\\init.lua" : L"\\bot.lua"), "de outro\n");
    // The pattern is that of the first listing of the user data. An empty value leaves the hook
    // idle, and the swap is then made by hand after diagnose().
    swap.swap_at = r.while_checked ? user_data + L"\\*" : L"";
    os.FindFirstFileW = swapping_listing;
    command_line = L"diagnostico.exe \"" + install + L"\" --dados \"" + user_data + L"\" --reparar";
    os.GetCommandLineW = given_command_line;
    // The real diagnose() runs here, fed by the fake command line, because two of the swaps have
    // to fall inside its own checks.
    const diagnosis done = diagnose();
    os.FindFirstFileW = real_os.FindFirstFileW;
    if (!r.while_checked) swap_folders();
    ASSERT_EQ(done.exit_code, 1) << ::testing::PrintToString(done.text);
    ASSERT_NE(done.text.find(r.installation ? L"\\init.lua" : L"\\bot.lua"), std::wstring::npos);

    EXPECT_EQ(repair_after_report(done), 1);
    EXPECT_TRUE(recycled.empty()) << ::testing::PrintToString(recycled);
    EXPECT_NE(shown().find(L"\r\nNada foi movido: a pasta da instalação ou a pasta de dados do "
                           L"usuário não é mais a que o relatório verificou"),
              std::wstring::npos)
        << ::testing::PrintToString(shown());
    // The file of the folder now at the checked path is intact, although it has the very name the
    // report listed.
    EXPECT_EQ(read_file(swap.folder + (r.installation ? L"\\init.lua" : L"\\bot.lua")),
              "de outro\n");
    // Put back as before.
    ::MoveFileW(swap.folder.c_str(), swap.other.c_str());
    ::MoveFileW((swap.folder + L" antiga").c_str(), swap.folder.c_str());
    remove_tree(swap.other);
  }
}

// The shell reaches a release file instead of the entry it is given, as
// through a folder on the way swapped meanwhile for a link into the
// installation.
std::wstring taken_instead;
int WINAPI recycle_another(LPSHFILEOPSTRUCTW operation) {
  // The path handed over is logged, but the entry itself stays and a release file leaves its
  // place. Returning 0 reports success, so the damage can be noticed only by looking at the files.
  recycled.push_back(operation->pFrom);
  ::MoveFileW(taken_instead.c_str(), (taken_instead + L".na-lixeira").c_str());
  return 0;
}

TEST_F(RepairAfterReport, StopsAtOnceWhenAReleaseFileLeavesDuringAMove) {
  write_file(install + L"\\init.lua", "print('ola')\n");
  write_file(user_data + L"\\bot.lua", "-- bot\n");
  taken_instead = install + L"\\libEGL.dll";
  os.SHFileOperationW = recycle_another;
  streams.output = file_out;
  EXPECT_EQ(repair_after_report(reported(true)), 1);
  // Two entries were due, and one call was made: the loss is noticed after the first move, before
  // bot.lua is handed over.
  EXPECT_EQ(recycled, std::vector<std::wstring>{install + L"\\init.lua"});
  const std::wstring text = shown();
  EXPECT_NE(text.find(L"\r\nMovendo 2 itens para a Lixeira:\r\n  - " + install +
                      L"\\init.lua: ficou onde estava: outro programa mudou as pastas enquanto o "
                      L"Windows o movia (trocou uma pasta do caminho, criou um link ou tirou um "
                      L"arquivo do lugar), e o Windows pode ter levado outro item para a Lixeira "
                      L"no lugar dele. Rode o diagnóstico de novo.\r\n\r\nO diagnóstico parou: o "
                      L"arquivo do cliente " +
                      taken_instead + L" não está mais no seu lugar depois que o Windows moveu " +
                      install +
                      L"\\init.lua para a Lixeira: outro programa mudou as pastas "
                      L"enquanto isso. Ele pode estar na Lixeira com o nome e o lugar desse item; "
                      L"se estiver, restaure-o e mova-o de volta para " +
                      install +
                      L". Nada mais foi movido. Se não achar, reinstale o cliente "
                      L"oficial do Vornaxel.\r\n\r\nA instalação verificada de novo"),
            std::wstring::npos)
      << ::testing::PrintToString(text);
  EXPECT_EQ(read_file(user_data + L"\\bot.lua"), "-- bot\n") << "moved after the stop";
}

TEST_F(RepairAfterReport, MovesNothingFromAUserDataFolderThatHoldsTheInstallation) {
  write_file(install + L"\\init.lua", "print('ola')\n");
  write_file(user_data + L"\\bot.lua", "-- bot\n");
  streams.output = file_out;
  // Built by hand because reported() uses the fixture's user-data folder. Here the user data is
  // the root, which contains both the installation and the folder with bot.lua. init.lua can still
  // go, as a loose entry of the installation, while bot.lua was found through the wide folder
  // alone and has to stay.
  diagnosis done{0, STD_OUTPUT_HANDLE, L"", {{install, root.path()}, L"", true}, {}, {}};
  done.found = inspect(done.arguments.request);
  done.folders = identify_checked_folders(done.found);
  done.exit_code = 1;
  EXPECT_EQ(repair_after_report(done), 1);
  EXPECT_EQ(recycled, std::vector<std::wstring>{install + L"\\init.lua"});
  const std::wstring text = shown();
  const std::wstring kept = L"\r\nNada foi movido da pasta de dados do usuário, " + root.path() +
                            L": ela contém a pasta da instalação, e o diagnóstico só limpa a "
                            L"pasta de dados do cliente. Se ela foi dada em --dados, confira a "
                            L"pasta.\r\n";
  EXPECT_NE(text.find(kept + L"\r\nSe o Windows avisar"), std::wstring::npos)
      << ::testing::PrintToString(text);
  // Equal first and last positions mean that the notice appears once.
  EXPECT_EQ(text.find(kept), text.rfind(kept)) << "said more than once";
  EXPECT_EQ(read_file(user_data + L"\\bot.lua"), "-- bot\n");
}

}  // namespace
