// The instrument's mass range in the live tune record. No Windows header: this also builds
// natively.
#pragma once

// Stores the new limits in the live record and clamps every mass it holds into them: the tune
// masses, the bounds of their windows, the scan range and, while dynamic ramping is enabled, the
// masses of the mass/setting pairs of every entry in use.
void MassRangeApply(double minimumMass, double maximumMass);
