// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <cmath>
#include <initializer_list>

// SplitMix64: tiny, fast and identical on every platform, so the same seed
// gives the same traffic everywhere.
class SimRandom
{
public:
    explicit SimRandom(quint64 state) : m_state(state) {}
    // A stream for one slice of the traffic, independent of every other slice.
    static SimRandom forParts(std::initializer_list<quint64> parts)
    {
        quint64 state = 0x6a09e667f3bcc909ull;
        for (const quint64 part : parts) {
            SimRandom mixer(state ^ part);
            state = mixer.next();
        }
        return SimRandom(state);
    }

    quint64 next()
    {
        quint64 z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // In [0, 1).
    double uniform() { return double(next() >> 11) * 0x1.0p-53; }
    double between(double low, double high) { return low + (high - low) * uniform(); }
    // Log-uniform: as many values between 10 and 100 as between 100 and 1000.
    double spread(double low, double high) { return low * std::pow(high / low, uniform()); }
    bool chance(double probability) { return uniform() < probability; }
    int below(int count) { return int(next() % quint64(count)); }

private:
    quint64 m_state;
};
