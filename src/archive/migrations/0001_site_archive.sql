-- The site archive, version 1: stations, machines as their registries know them, and every
-- record of every station's log databases, each held once.
CREATE SCHEMA mx40d;

-- The schema's version, and its owner's notes.
CREATE TABLE mx40d.meta (
    key text PRIMARY KEY,
    value text NOT NULL
);

CREATE TABLE mx40d.stations (
    station_id bigserial PRIMARY KEY,
    name text NOT NULL UNIQUE,
    first_seen timestamptz NOT NULL DEFAULT now()
);

-- What a station says of itself, a row each time it changes; the newest is the current one.
CREATE TABLE mx40d.station_details (
    station_id bigint NOT NULL REFERENCES mx40d.stations,
    seen timestamptz NOT NULL DEFAULT now(),
    organisation text NOT NULL,
    location text NOT NULL
);
CREATE INDEX station_details_newest ON mx40d.station_details (station_id, seen DESC);

CREATE TABLE mx40d.machines (
    machine_id text PRIMARY KEY,
    kind smallint NOT NULL,
    first_seen timestamptz NOT NULL DEFAULT now()
);

-- A machine's information record (1,632 bytes) and name as a station's registry held them, a
-- row each time they change; the newest is the current one.
CREATE TABLE mx40d.machine_info (
    machine_id text NOT NULL REFERENCES mx40d.machines,
    station_id bigint NOT NULL REFERENCES mx40d.stations,
    seen timestamptz NOT NULL DEFAULT now(),
    name text NOT NULL,
    info bytea NOT NULL
);
CREATE INDEX machine_info_newest ON mx40d.machine_info (machine_id, seen DESC);

-- A record: its 256 bytes as the machine sent them, identified by its machine and a SHA-256
-- of those bytes, with the fields drives are found by. Held once however many stations hold
-- it and however often a machine's counter restarts.
CREATE TABLE mx40d.records (
    record_id bigserial PRIMARY KEY,
    machine_id text NOT NULL REFERENCES mx40d.machines,
    digest bytea NOT NULL,
    bytes bytea NOT NULL CHECK (length(bytes) = 256),
    CHECK (digest = sha256(bytes)),
    number bigint NOT NULL,
    at bigint NOT NULL,  -- the record's own date and time, YYYYMMDDhhmmss
    job integer NOT NULL,
    job_group integer NOT NULL,
    port integer NOT NULL,
    result integer NOT NULL,
    capacity bigint NOT NULL,
    sector_size integer NOT NULL,
    spent bigint NOT NULL,
    model text NOT NULL,
    firmware text NOT NULL,
    serial text NOT NULL,
    serial_key text NOT NULL,
    model_key text NOT NULL,
    job_name text,
    station_id bigint NOT NULL REFERENCES mx40d.stations,
    operator text,
    archived timestamptz NOT NULL DEFAULT now(),
    UNIQUE (machine_id, digest)
);
CREATE INDEX records_serial ON mx40d.records (serial_key text_pattern_ops, at);
CREATE INDEX records_machine_at ON mx40d.records (machine_id, at);

-- Which station holds a record, and at which place of its log database.
CREATE TABLE mx40d.holdings (
    station_id bigint NOT NULL REFERENCES mx40d.stations,
    machine_id text NOT NULL REFERENCES mx40d.machines,
    place bigint NOT NULL,
    record_id bigint NOT NULL REFERENCES mx40d.records,
    seen timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (station_id, machine_id, place, record_id)
);
CREATE INDEX holdings_record ON mx40d.holdings (record_id);
CREATE INDEX holdings_machine ON mx40d.holdings (machine_id, station_id);

-- The roles: stations add rows and read what they need to resume; auditors read. Nobody but
-- the schema's owner updates or deletes.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'mx40d_station') THEN
        CREATE ROLE mx40d_station NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'mx40d_auditor') THEN
        CREATE ROLE mx40d_auditor NOLOGIN;
    END IF;
END
$$;
REVOKE ALL ON SCHEMA mx40d FROM PUBLIC;
GRANT USAGE ON SCHEMA mx40d TO mx40d_station, mx40d_auditor;
GRANT SELECT ON ALL TABLES IN SCHEMA mx40d TO mx40d_station, mx40d_auditor;
-- Rows are added with the columns a station knows; the archive numbers them and dates them.
GRANT INSERT (name) ON mx40d.stations TO mx40d_station;
GRANT INSERT (station_id, organisation, location) ON mx40d.station_details TO mx40d_station;
GRANT INSERT (machine_id, kind) ON mx40d.machines TO mx40d_station;
GRANT INSERT (machine_id, station_id, name, info) ON mx40d.machine_info TO mx40d_station;
GRANT INSERT (machine_id, digest, bytes, number, at, job, job_group, port, result, capacity,
    sector_size, spent, model, firmware, serial, serial_key, model_key, job_name, station_id,
    operator) ON mx40d.records TO mx40d_station;
GRANT INSERT (station_id, machine_id, place, record_id) ON mx40d.holdings TO mx40d_station;
GRANT USAGE ON ALL SEQUENCES IN SCHEMA mx40d TO mx40d_station;
-- Tables a later migration adds are read by both roles.
ALTER DEFAULT PRIVILEGES IN SCHEMA mx40d GRANT SELECT ON TABLES TO mx40d_station, mx40d_auditor;
