#pragma once

#include <libical/ical.h>

#include <memory>
#include <vector>

// A thin ownership layer over libical: every handle it hands out is freed by RAII, and the walks
// over a component copy their results out first, because libical's property and child cursors
// are stored in the component itself and break when a getter is called inside the loop.
namespace mirelda::sources::ical {

struct ComponentDeleter {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;

struct TimezoneDeleter {
    void operator()(icaltimezone* zone) const { icaltimezone_free(zone, 1); }
};
using TimezonePtr = std::unique_ptr<icaltimezone, TimezoneDeleter>;

struct RecurIteratorDeleter {
    void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
};
using RecurIteratorPtr = std::unique_ptr<icalrecur_iterator, RecurIteratorDeleter>;

// The text is parsed as a whole; null when libical finds no component in it.
ComponentPtr parse(const char* text);

// The direct children of `component` of that kind (ICAL_ANY_COMPONENT for all), in document order.
std::vector<icalcomponent*> children(icalcomponent* component, icalcomponent_kind kind);

// The properties of `component` of that kind (ICAL_ANY_PROPERTY for all), in document order.
std::vector<icalproperty*> properties(icalcomponent* component, icalproperty_kind kind);

// The TZID parameter's text as written (without its quotes), or null when the property has none.
const char* tzidOf(icalproperty* property);

}  // namespace mirelda::sources::ical
