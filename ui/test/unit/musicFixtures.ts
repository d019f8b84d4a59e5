import type { SongCard, StudioSongFile } from "../../src/bridge/generated";

/** A card as the launcher writes it, keys in its order; each test changes what it looks at. */
export function songCard(change: Partial<SongCard>): SongCard {
  const sha256 = change.sha256 ?? "5".repeat(64);
  return {
    id: "seed-kolybelnaya",
    title: "Колыбельная",
    author: "nightbeat",
    description: "",
    state: "published",
    version: 1,
    sha256,
    sourceSha256: "f".repeat(64),
    url: `https://localhost/api/v1/music/nbs/${sha256}`,
    durationSeconds: 180.0,
    noteCount: 420,
    layerCount: 4,
    byteSize: 2048,
    usesExtendedRange: false,
    onServer: true,
    updatedAt: "2026-07-18T10:00:00Z",
    publishedAt: null,
    ...change,
  };
}

export function studioFile(change: Partial<StudioSongFile>): StudioSongFile {
  return {
    fileName: "Колыбельная.nbs",
    title: "Колыбельная",
    sizeBytes: 2048,
    modifiedMs: Date.UTC(2026, 6, 18, 12, 0, 0),
    sha256: "a".repeat(64),
    ...change,
  };
}
