// Icons for the result tree, made by the windows' toolkit and only handed on by the model: the
// windows implement the provider (platform/foundation/PictureSeams.h) with their kit's icons, tests
// with a fake. No toolkit type crosses.
#pragma once

#include "platform/foundation/PictureSeams.h"

// The provider of this process; null until the windows set one (the model then has no icons).
IIconProvider* GetIconProvider();
void SetIconProvider(IIconProvider* provider);
