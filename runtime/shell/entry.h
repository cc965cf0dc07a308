// Program entry: the command line kept, the project settings applied,
// start-up run, the error words cleared and the program's main function run;
// the second entry that only starts the runtime; the file and exit-hook step
// of shutdown; the executable's folder as the current folder.
#pragma once

#include <string>

[[noreturn]] void win_main(void* instance, void* previous_instance, const char* command_line,
                           int show_flag);
int app_library_entry(void* instance, int word2, int word3);
void app_close_files_and_exit_hook();
// The executable's folder ('/' separators), made the current folder; returns it.
std::string app_change_to_exe_folder();
