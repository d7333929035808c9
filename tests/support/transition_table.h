#pragma once

// Checks of a state machine's transition function against the table of its allowed transitions.
// name is one callable that spells a state or an event (a generic lambda over two overloads).

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>

namespace halvik::testing {

template <typename State, typename Event>
struct TTransition {
    State from;
    Event event;
    State to;
};

// Every state with every event gives the table's outcome: the listed state, or nothing for a
// pair the table does not list.
template <typename States, typename Events, typename Table, typename Next, typename Name>
void ExpectOnlyTabledTransitions(const States& states, const Events& events, const Table& allowed,
                                 Next next, Name name) {
    for (const auto from : states) {
        for (const auto event : events) {
            std::optional<std::decay_t<decltype(from)>> expected;
            for (const auto& t : allowed) {
                if (t.from == from && t.event == event) {
                    expected = t.to;
                }
            }
            const auto got = next(from, event);
            const std::string what = name(from) + " + " + name(event);
            ASSERT_EQ(got.has_value(), expected.has_value()) << what;
            if (expected) {
                EXPECT_EQ(name(*got), name(*expected)) << what;
            }
        }
    }
}

// The state the events lead to from start; each must be allowed where it comes.
template <typename State, typename Event, typename Next, typename Name>
State RunEvents(State start, std::initializer_list<Event> events, Next next, Name name) {
    State state = start;
    for (const Event event : events) {
        const std::optional<State> following = next(state, event);
        EXPECT_TRUE(following.has_value()) << name(state) << " + " << name(event);
        state = following.value_or(state);
    }
    return state;
}

}  // namespace halvik::testing
