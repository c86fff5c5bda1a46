/* This script is intentionally empty: no page loads it. */
