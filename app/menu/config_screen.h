// The menu's side of the BBS configuration (app/bbs/bbs_config.h): the start-up lines and the
// message boxes about a configuration that cannot be used. They draw through the kit.
#pragma once

namespace app {

// Start-up: reads RA and CONFIG.RA into the run's configuration, clears the console's output
// window, writes the three lines and pauses one second. Never fails: a configuration that
// cannot be used leaves the unread fields empty and is reported by ReportConfigProblem.
void ReadBbsConfig();

// Once the frame is painted: a message box naming the file and the reason when the
// configuration cannot be used; nothing otherwise.
void ReportConfigProblem();

// For a credit pass that finds no usable configuration: a message box saying so (and why).
void ShowNoConfigMessage();

}  // namespace app
