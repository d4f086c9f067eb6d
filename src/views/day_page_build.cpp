#include "views/day_page_model.h"

#include <set>
#include <utility>

#include "store/account_ids.h"
#include "views/standup_text.h"

// One drawing of the day page from values: planned from the parameters, then built from what the
// loader read for it (app/pages/day_page_loader.h).
namespace mirelda::views {

namespace {

using base::Instant;

date::year_month monthOf(Instant at, base::Zone zone) {
    auto day = base::localDate(at, zone);
    return day.year() / day.month();
}

}  // namespace

std::vector<std::string> dayTicketKeys(const std::vector<store::Event>& events) {
    std::set<std::string, std::less<>> keys;
    for (const auto& event : events) {
        if (event.ref && !event.ref->empty()) {
            keys.insert(*event.ref);
        }
    }
    return {keys.begin(), keys.end()};
}

Instant standUpDay(std::optional<Instant> lastEventBeforeToday, Instant today, base::Zone zone) {
    if (lastEventBeforeToday) {
        return base::startOfDay(*lastEventBeforeToday, zone);
    }
    return shiftDay(today, -1, zone);
}

std::optional<std::string> jiraSite(const store::Settings& settings) {
    auto url = settings.text(store::field::jiraUrl);
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    if (url.empty()) {
        return std::nullopt;
    }
    return url;
}

JiraSites furtherJiraSites(const store::Settings& settings) {
    JiraSites sites;
    for (const auto& label : store::accountLabels(settings.map, store::sourcerow::jira)) {
        if (auto site = jiraSite(store::settingsOfAccount(settings, store::sourcerow::jira, label))) {
            sites.emplace(label, std::move(*site));
        }
    }
    return sites;
}

namespace {

// The host of an address ("github.com" for "https://github.com/"); the address itself when it has none.
std::string hostPart(std::string_view url) {
    auto start = url.find("://");
    std::string_view rest = start == std::string_view::npos ? url : url.substr(start + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

std::map<std::string, std::string, std::less<>> firstAccountLabelsOf(const store::Settings& settings) {
    std::map<std::string, std::string, std::less<>> labels;
    for (const store::SourceSettings* source : store::sourceSettings) {
        if (store::accountLabels(settings.map, *source).empty()) {
            continue;
        }
        std::string label(source->name);
        for (const store::SettingField* field : source->accountFields) {
            if (field->kind == store::SettingKind::url && settings.isFilled(*field)) {
                label = hostPart(settings.text(*field));
                break;
            }
        }
        labels.emplace(source->name, std::move(label));
    }
    return labels;
}

}  // namespace

std::optional<std::string> accountLabelShown(const DayPage& page, const store::Event& event) {
    auto first = page.firstAccountLabels.find(event.source);
    if (first == page.firstAccountLabels.end()) {
        return std::nullopt;
    }
    auto label = store::accountLabelOf(event.externalId);
    return label.empty() ? first->second : label;
}

DayPage planDayPage(const store::Settings& settings, const DayPageParams& params, Instant today,
                    std::optional<Instant> lastEventBeforeToday) {
    DayPage page;
    page.tz = settings.timezone;
    page.zone = settings.zone;
    page.zoneWarning = store::unknownZoneWarning(settings);
    page.jiraUrl = jiraSite(settings);
    page.jiraSites = furtherJiraSites(settings);
    page.firstAccountLabels = firstAccountLabelsOf(settings);

    page.today = today;
    page.standUpDay = standUpDay(lastEventBeforeToday, page.today, page.zone);
    std::optional<Instant> picked = params.date ? base::parseDayParam(*params.date, page.zone) : std::nullopt;
    page.date = picked.value_or(page.standUpDay);
    page.prev = shiftDay(page.date, -1, page.zone);
    if (page.date < page.today) {
        page.next = shiftDay(page.date, 1, page.zone);
    }

    auto currentMonth = monthOf(page.today, page.zone);
    if (auto month = params.month ? parseMonthParam(*params.month) : std::nullopt;
        month && *month <= currentMonth) {
        page.pickedMonth = formatMonth(*month);
        page.blockMonth = *month;
    } else {
        page.blockMonth = monthOf(page.date, page.zone);
    }
    page.prevMonth = formatMonth(page.blockMonth - date::months{1});
    if (page.blockMonth < currentMonth) {
        page.nextMonth = formatMonth(page.blockMonth + date::months{1});
    }

    page.onlyHighlighted = params.highlighted;
    return page;
}

DayPage buildDayPage(DayPage planned, DayPageSnapshot snapshot, Instant now) {
    DayPage page = std::move(planned);
    page.events = std::move(snapshot.events);
    page.unreadableEvents = snapshot.unreadableEvents;
    for (const auto& event : page.events) {
        page.highlightedCount += event.highlighted ? 1 : 0;
    }
    page.rows = buildRows(page.events);
    page.shades = shadeRows(page.rows);
    page.dayLabel = dayLabel(page.date, page.today, page.zone);
    page.tickets = std::move(snapshot.tickets);
    page.syncStates = std::move(snapshot.syncStates);
    page.month = std::move(snapshot.month);
    page.standup =
        standupForPage(page, std::move(snapshot.standupSources), std::move(snapshot.workItems), now);
    return page;
}

}  // namespace mirelda::views
