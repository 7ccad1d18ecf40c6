#pragma once
// The commands of the storyboard panel: retry the upload, copy the link or the picture, and save
// the PDF into the download folder. Each checks the storyboard ID before anything else.
#include "app/commands/commands.h"

namespace app {

// retry_storyboard_upload, copy_storyboard_link, copy_storyboard_image, download_storyboard.
void add_storyboard_commands(CommandTable& table);

}  // namespace app
