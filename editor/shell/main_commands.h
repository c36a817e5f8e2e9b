// The main window's command set: every menu command by name with its menu, caption (with "&" before
// the access key) and description (the status text and tool tip), the menu bar's menus in order, and
// the two tool bars, and what each command does. The recent-file items miFile1 to miFile9 are added at
// run time.
#pragma once

#include <span>
#include <string_view>

namespace qm::editor {

class MainWindowController;

// What a command does: a member of the controller, given the command's name.
using CommandHandler = void (MainWindowController::*)(std::string_view name);

struct CommandInfo {
  std::string_view name;
  std::string_view band;  // the menu: "File", ..., "Help", or the hidden "Updates"
  std::string_view caption;
  std::string_view description;
  CommandHandler run = nullptr;  // null: the command answers "Not yet implemented"
};

struct MenuInfo {
  std::string_view band;
  std::string_view caption;
};

// Every command, menu by menu, top to bottom.
std::span<const CommandInfo> MainCommands();
// The command of that name; null when none.
const CommandInfo* FindCommand(std::string_view name);
// The menus of the menu bar, left to right (the "Updates" menu is not among them).
std::span<const MenuInfo> MenuBar();
// The tool bar "Standard", in order.
std::span<const std::string_view> StandardToolBar();

// The quick-find box of the tool bar "Browser data" (bar name "BrowserData").
inline constexpr std::string_view kQuickFindTool = "miBrowsersQuickFind";
inline constexpr std::string_view kQuickFindCaption = "Quick find:";
inline constexpr std::string_view kQuickFindToolTip = "Jump to browser";
inline constexpr std::string_view kQuickFindDescription = "Defined browser list";

}  // namespace qm::editor
