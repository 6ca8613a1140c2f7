#pragma once
// What the scenes show beside a channel's name: the number its list gives
// it, and its logo, the small PNG the logo cache keeps in the channel
// folder (logos/ChannelLogos.h) for the logo address the list gives, both
// found by the channel's name. Main loop only (they read the catalogue).

#include <string>

#include "app/Toolkit.h"

// The logo file of the channel, a native path; empty when its list gives
// no logo or the logo has not been fetched (yet).
std::string channelLogoFile(const std::u16string& name);

// A square actor of the given side showing the channel's logo, or null
// when it has none. The caller owns it.
ClutterActor* newChannelLogoActor(const std::u16string& name, float side);

class cListWidget;

// The rows of a list of channel names show each channel's number and logo
// before its name, with columns for them only when the catalogue gives
// any.
void setChannelRowMarks(cListWidget& list);
