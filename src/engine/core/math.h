#pragma once
// Vector, matrix and quaternion helpers, and the key search of animation sampling.
// These fix the conventions of the whole program:
// - A Matrix is 16 floats stored row by row (element r * 4 + c is row r, column c).
//   Vectors are columns: a point p is transformed as M * p, so a transform's
//   translation sits in elements 3, 7 and 11 and its last row is (0, 0, 0, 1).
//   A product A * B applies B first.
// - 3-vectors are three floats (x, y, z); quaternions are (x, y, z, w), w scalar.
// - Angles are in degrees. View space is left-handed: +z forward, +y up, +x right,
//   and projected depth runs from 0 (near) to 1 (far).
// Every function takes its output first unless its name says otherwise (the
// historic argument orders of matMul4x4, vecMulMatrix* and the transposes are kept
// because callers throughout the program use them). Pure functions, any thread.
#include <cstdint>
#include <vector>

#include "engine/geometry/axis_rotation.h"

struct Matrix {
  float m[16];

  float& operator[](int i) { return m[i]; }
  float operator[](int i) const { return m[i]; }
  float& at(int row, int col) { return m[row * 4 + col]; }
  float at(int row, int col) const { return m[row * 4 + col]; }
};

Matrix matIdentity();

// Builders.
// Rotation by Euler angles in degrees: M = Ry(y) * Rx(x) * Rz(z), so a vector is
// rolled about z, then pitched about x, then turned about y. All three exactly 0
// writes the identity without trigonometry.
void matFromEulerDegrees(Matrix& out, float x, float y, float z);
// The quaternion of matFromEulerDegrees(x, y, z).
void quatFromEulerDegrees(float out[4], float x, float y, float z);
// The rotation matrix of a unit quaternion.
void quatToMatrix(Matrix& out, const float q[4]);
// Orthographic projection; depth maps near to 0 and far to 1.
void matOrtho(Matrix& out, float left, float right, float bottom, float top, float znear,
              float zfar);
// A rotation without translation whose rows are the right, up and forward axes of
// a viewer at eye looking at target, rolled by roll_degrees about the view axis.
void matLookAtRoll(Matrix& out, const float eye[3], const float target[3], float roll_degrees);

// Operations on matrices.
// out := b * a. out may alias a or b.
void matMul4x4(const Matrix& a, Matrix& out, const Matrix& b);
// out := b * a, any aliasing allowed.
void matMul4x4Safe(const Matrix& a, const Matrix& b, Matrix& out);
void matTranspose4x4(const Matrix& in, Matrix& out);
// out's upper 3x3 block := transpose of in's; out's column 3 := in's column 3; out's
// last row is left as it was.
void matTransposeRotation3x4(const Matrix& in, Matrix& out);
// Inverse of a rigid transform (rotation and translation only): the rotation
// transposed and the translation -R^T * t. A matrix with scale gets no true inverse.
void matInverseRigid3x4(const Matrix& in, Matrix& out);
// Inverse of an affine matrix whose 3x3 block has orthogonal, possibly scaled columns:
// row i of the result's block is column i of the input divided by its squared length,
// the translation is minus that block times the input's, the last row (0, 0, 0, 1).
// A zero column (an axis scaled to 0) gives a zero row rather than inf and NaN, which
// temporal passes would otherwise carry from frame to frame. out may alias in.
Matrix& matInverseAffine(const Matrix& in, Matrix& out);
// Diagonal 1, everything else 0.
void matIdentity4x4(Matrix& out);
// Stores (x, y) into out[0], out[1].
void vec2Make(float out[2], float x, float y);
// One Gram-Schmidt-like step plus one Newton step toward unit length on the rows of
// the upper 3x3 block. Column 3 and the last row are untouched.
void matOrthonormalize3x3(Matrix& m);

// Vectors and quaternions.
// out := upper 3x3 block of m applied to v. out may alias v.
void vecMulMatrix3(const float v[3], float out[3], const Matrix& m);
// out := m * v for a 4-vector. out may alias v.
void vecMulMatrix4(const float v[4], float out[4], const Matrix& m);
// vecRotateAxisAngle (engine/geometry/axis_rotation.h) rotates about an axis.
// Spherical interpolation from a (t = 0) to b (t = 1) along the shorter arc; the
// result is not normalised. out may alias a or b.
void quatSlerp(float out[4], float t, const float a[4], const float b[4]);

// Animation keys.
// The key times of an animation sampler: ascending times and the number of floats
// each key value takes in the sampler's output array.
struct AnimationKeyTimes {
  std::vector<float> times;
  int32_t floats_per_key = 1;
};

// The keys around a time: the fraction between them and where their values are.
struct KeyframeInterval {
  float fraction = 0.0f;
  float t0 = 0.0f;
  float t1 = 0.0f;
  int32_t offset0 = 0;
  int32_t offset1 = 0;
};

// Finds the interval of keys around t. scale multiplies the value offsets (3 for
// cubic-spline samplers, whose keys hold in-tangent, value and out-tangent).
// Times outside the keys clamp to the first or last key with fraction 0. With no
// keys at all the interval is all zeros.
void keyframe_find_interval(KeyframeInterval& out, const AnimationKeyTimes& sampler, float t,
                            int32_t scale);
