#pragma once

// Seams of the viewer for tests and benchmarks only: the outside components a viewer makes, and
// the default formats computed when the library is loaded. Glimp_SetMediaFactories and
// Glimp_LoadDefaultFormats are not in libGlimp: they come with the static library glimp_test_hooks
// (linked in through the Glimp and glimp_static targets, and only where they are called).

#include "glimp/Glimp.h"
#include "media/Limn.h"
#include "media/Pictune.h"
#include "media/Shapeshift.h"
#include "media/Sontune.h"
#include "warble/Warble.h"

// The outside components a viewer makes. Each new viewer copies the table in force.
struct GlimpMediaFactories {
  IPictuner* (*createPictuner)(void*, int, int, int, PFN_PictunerOutput, int*) = &CreatePictuner;
  IShapeshifter* (*createShapeshifter)(void*, int, int, int, int, int, int, int, PFN_ShapeshifterOutput, int,
                                       int*) = &CreateShapeshifter;
  ILimner* (*createLimner)(int, CCellSurface*, int, int*) = &CreateLimner;
  ISontuner* (*createSontuner)(void*, int, int, int, int, PFN_SontunerOutput, int*) = &CreateSontuner;
  IWarbler* (*createWarbler)(int, int*) = &CreateWarbler;
};

// NULL restores the real components.
GLIMP_API void Glimp_SetMediaFactories(const GlimpMediaFactories* factories);

// The default draw and converter target formats, as computed when the library was loaded.
GLIMP_API void Glimp_GetDefaultFormats(int* drawFormat, int* targetFormat);
// Computes the defaults again from `query` (as the library load does with GetMostSuitableFormat).
GLIMP_API void Glimp_LoadDefaultFormats(int (*query)(int));
