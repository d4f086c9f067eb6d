#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace mirelda::base {

// Invalid input of the user (a day that is not a date, a range that ends before it starts...).
// A collection run logs its message and goes on; a command exits with status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The text shown for any failure: its message when it carries one, else a generic description.
std::string errorMessage(const std::exception_ptr& failure);
std::string errorMessage(const std::exception& failure);

}  // namespace mirelda::base
