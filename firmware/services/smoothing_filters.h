// Coefficients of the symmetric FIR filters with which the acquisition engine smooths data along
// the mass axis and along time: a Gaussian kernel, Savitzky-Golay kernels of degree 2 and 4, and a
// low-pass filter designed from the spectrum of the expected peak shape. Every kernel is
// normalised so that its coefficients add up to 1.
//
// The caller gives the least and the greatest number of coefficients it can use; the coefficient
// array must hold at least max + 1 values (a Gaussian count can reach max + 1, and an even
// low-pass count writes count + 1 values). Parameters that give no finite kernel (a width that is
// not positive, a value that is not a number) post -310 and give the identity filter: count 1,
// c[0] = 1.
//
// Context: any task (the low-pass design opens an error frame and traces). Nothing blocks.
#pragma once

#include <cstdint>

// Filter types of ComputeFilterCoefficients.
constexpr uint16_t FILTER_GAUSSIAN = 2;
constexpr uint16_t FILTER_SG_QUARTIC = 3;
constexpr uint16_t FILTER_SG_QUADRATIC = 4;
constexpr uint16_t FILTER_LOW_PASS = 5;

// FWHM = 2.35482 sigma for a Gaussian.
constexpr double FILTER_GAUSS_FWHM_RATIO = 2.35482;

// type 2: params[0] FWHM in points, params[1] kernel half-width in sigmas (odd count, may reach
// max + 1); types 3, 4: params[0] number of points; type 5: params dm, pw, sp, f0p, af0w (see
// ComputeLowPassFilterCoefficients). Any other type leaves count and coefficients unchanged.
// Returns 0, or -310 when the identity filter was given for unusable parameters.
int ComputeFilterCoefficients(uint16_t type, const float params[5], uint16_t min, uint16_t max,
                              uint16_t* count, float coefficients[]);

// The normalised Gaussian kernel of count points centred on (count + 1) / 2 - 1. A FWHM that is
// not a positive number posts -310 and gives the limit of a vanishing width: 1 at the centre.
void ComputeGausFilterCoefficients(float fwhm, uint16_t count, float coefficients[]);

// The normalised Savitzky-Golay smoothing kernel of count points, type 3 (quartic) or 4
// (quadratic). An even count gives an asymmetric kernel. Returns 0; -310 (posted) for another
// type or a count of 0.
int ComputeSGFilterCoefficients(uint16_t type, uint16_t count, float coefficients[]);

// points samples of an odd number of unit-area Gaussian peaks (peaks with its lowest bit set) of
// FWHM pw, sp apart, around the middle of the signal; dm is the sampling step (pw, sp, dm in one
// unit). Returns 0; -310 (posted, signal unchanged) when dm or pw is not a positive number or sp
// is not finite.
int GetGausPeakSet(float dm, float pw, float sp, uint16_t peaks, uint16_t points, float signal[]);

// The low-pass filter for peaks of FWHM pw, sp apart, sampled every dm: the pass band keeps the
// fraction f0p of the peak spectrum; af0w >= 0 ramps the stop band from 0 up to af0w, af0w < 0
// puts -af0w on the first stop-band point. count is clamped to [min, max]. When any step fails
// (its error posted) the result is the identity filter.
void ComputeLowPassFilterCoefficients(float dm, float pw, float sp, float f0p, float af0w,
                                      uint16_t min, uint16_t max, uint16_t* count,
                                      float coefficients[]);
