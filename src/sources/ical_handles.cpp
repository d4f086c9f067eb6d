/*
 * Wraps libical's parser and its first/next cursors. `parse` gives the caller an owned component
 * tree; the other functions return pointers borrowed from such a tree, which must not be freed and
 * are valid only while it lives.
 */
#include "sources/ical_handles.h"

namespace mirelda::sources::ical {

ComponentPtr parse(const char* text) {
    return ComponentPtr(icalparser_parse_string(text));
}

std::vector<icalcomponent*> children(icalcomponent* component, icalcomponent_kind kind) {
    std::vector<icalcomponent*> found;
    for (auto* child = icalcomponent_get_first_component(component, kind); child != nullptr;
         child = icalcomponent_get_next_component(component, kind)) {
        found.push_back(child);
    }
    return found;
}

std::vector<icalproperty*> properties(icalcomponent* component, icalproperty_kind kind) {
    std::vector<icalproperty*> found;
    for (auto* property = icalcomponent_get_first_property(component, kind); property != nullptr;
         property = icalcomponent_get_next_property(component, kind)) {
        found.push_back(property);
    }
    return found;
}

const char* tzidOf(icalproperty* property) {
    auto* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    // A property without a TZID is answered here, before the getter would need a parameter.
    return parameter == nullptr ? nullptr : icalparameter_get_tzid(parameter);
}

}  // namespace mirelda::sources::ical
