// What a user does to tasks from the task list: the context menu and its commands, presses on a
// row's links and buttons, double clicks, the Delete key, and the list's private requests
// (downloader/resources/main_messages.h). Everything runs on the list's thread; the only state is the list's
// lastClickPoint and pausePending.
#pragma once

#include <windows.h>

#include <string>

#include "toolkit/message.h"

namespace pd {

class TaskListView;

// Menu command ids; the list owns the menu, so they reach it as WM_COMMAND.
inline constexpr UINT kCmdStartTask = 130;        // "开始任务"
inline constexpr UINT kCmdPauseTask = 131;        // "暂停任务"
inline constexpr UINT kCmdNewTask = 132;          // "新建任务"
inline constexpr UINT kCmdOpenSeedFile = 133;     // "打开BT种子文件..."
inline constexpr UINT kCmdStartAll = 1010;        // "全部开始"
inline constexpr UINT kCmdPauseAll = 1011;        // "全部暂停"
inline constexpr UINT kCmdDeleteAll = 1012;       // "全部删除"
inline constexpr UINT kCmdRemoveCompleted = 1013; // "移除已完成任务"
inline constexpr UINT kCmdOpenFile = 1014;        // "打开文件"
inline constexpr UINT kCmdOpenFolder = 1015;      // "打开文件夹"
inline constexpr UINT kCmdProperties = 1016;      // "查看属性"
inline constexpr UINT kCmdDeleteTask = 1018;      // "删除任务"
inline constexpr UINT kCmdCopyAddress = 1024;     // "复制网址到剪切板"
inline constexpr UINT kMenuSeparatorId = 1003;

// Which of the three menus a right press shows.
enum class TaskMenuKind { WholeList, CompletedRow, OtherRow };
HMENU BuildTaskMenu(TaskMenuKind kind);

// The list's commands for one message: presses, double clicks, the Delete key, menu commands
// and the private requests. kNotHandled: the control processes the message as usual.
tk::MsgResult HandleTaskCommand(TaskListView& list, UINT message, WPARAM wp, LPARAM lp);

// Shell operations behind the commands.
// The path names an existing entry; with filesOnly a directory does not count.
bool FileExists(const std::wstring& path, bool filesOnly);
// The shell's "open" verb on an existing file: its result (32 or more is success); -1 when the
// file does not exist.
INT_PTR ShellOpenFile(HWND owner, const std::wstring& path);
// A new Explorer window with the file selected, or showing the folder.
void ShowSelectedInExplorer(const std::wstring& path);
void OpenFolderInExplorer(const std::wstring& folder);

} // namespace pd
