#pragma once

namespace halvik {

// Days since 30 December 1899 plus the fraction of the day, in local time.
using TDateTime = double;

// The current local date and time.
TDateTime Now();

// A source of the current time; components take one so tests can move time by hand.
using TClock = TDateTime (*)();

}  // namespace halvik
