#pragma once
// Who may read what the program makes. What the editor keeps for its user (settings, kept sheets, recovery
// copies, web-view data and records) is that user's alone whatever umask the program was started with;
// the files and folders it makes for the user's documents get the modes that umask asks for, as any other
// program would give them.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/files.hpp"

namespace mirelpad::platform {

// From now on every file and folder this process (and every process it starts) makes is readable by its
// user only (umask 077). Called once, first thing at start, before any other thread runs.
void keep_new_files_private();

// Gives the calling process the umask the program was started with: for a child between fork and exec, so
// that a program the editor starts for the user makes its files as it would have otherwise. Safe after fork.
void restore_start_umask();

// Runs the start of another program that cannot be given its umask in the child (a launch through GIO)
// with the umask the program was started with, and makes the process private again after it. Other threads
// meet that umask for the moment too: what the editor keeps is made with its modes given outright.
void with_start_umask(const std::function<void()>& start);

// The mode less the umask the program was started with: what a new document file (0666) or folder (0777)
// gets.
std::uint32_t document_mode(std::uint32_t mode);

// Creates a new document file (failing when the name exists) with the mode document_mode(0666) gives.
SysResult<File> create_new_document_file(const std::string& path);
SysResult<File> create_new_document_file(const Folder& folder, const std::string& name);

// Creates the folder and every missing folder above it, each new one with exactly this mode (the umask
// does not narrow it). An existing folder is left as it is.
SysResult<void> create_folders(const std::string& path, std::uint32_t mode);

// Takes every permission of group and others away from the folder and everything in it that this user
// owns: folders become 0700, files keep only their owner's bits. Symbolic links are not followed. The
// number of entries changed.
std::size_t tighten_folder_tree(const std::string& path);

}  // namespace mirelpad::platform
