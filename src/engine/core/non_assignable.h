#pragma once
// Base of types that must never be copied (components, objects that own geometry).
class NonAssignable {
 protected:
  NonAssignable() = default;
  ~NonAssignable() = default;

 public:
  NonAssignable(const NonAssignable&) = delete;
  NonAssignable& operator=(const NonAssignable&) = delete;
};
