/*
 * Turns a caught failure of whatever type into text, by rethrowing the pointer and letting the
 * catch clauses sort it by type.
 */
#include "base/errors.h"

namespace mirelda::base {

std::string errorMessage(const std::exception& failure) {
    std::string message = failure.what();
    return message.empty() ? std::string("Unknown error.") : message;
}

std::string errorMessage(const std::exception_ptr& failure) {
    // Rethrowing a null pointer is undefined, so it is answered first.
    if (!failure) {
        return "Unknown error.";
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return errorMessage(e);
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        // A thrown char pointer may be null, which std::string does not accept.
        return text ? std::string(text) : std::string("Unknown error.");
    } catch (...) {
        return "Unknown error.";
    }
}

}  // namespace mirelda::base
