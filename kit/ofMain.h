#pragma once
// Everything an application of the kit uses.

#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofGraphics.h"
#include "ofImage.h"
#include "ofLog.h"
#include "ofSoundStream.h"
#include "ofUtils.h"
