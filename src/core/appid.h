// SPDX-License-Identifier: MIT
#pragma once

// The application's one reverse-DNS id: the name of its desktop entry, its
// icon and its AppStream metainfo. Notification daemons find the entry and
// the icon by it, and Wayland compositors match windows to the entry.
inline constexpr char velvoraAppId[] = "dev.velvora.Velvora";
