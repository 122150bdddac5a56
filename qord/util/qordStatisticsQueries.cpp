// Named queries of statistics collection, rollup, purge and the performance-statistics
// queries.
#include "qord/util/qordDbQueryRows.h"

// Supplies the SQL texts that store performance samples, roll them up, purge them and read them
// back, laid out by database type. Samples are spread over four numbered levels, where
// QOR_HIST_STATn holds values and QOR_SAMPLE_TIMEn their times, joined on TIME_ID;
// QOR_STAT_COUNTER ties a COUNTER_ID to entity, device and statistic. The populateStatsCounterID
// insert returns no id, so fetchStatsCounterID is needed to read it. A rollupJobNStatus query
// yields 1 when the oldest sample not yet rolled up at level N is past its age limit and interval
// N+1 is enabled. The query families then repeat per level with only the table numbers changed.
std::span<const QordDbQueryRow> QordDbQueries_StatisticsRows() {
   // name, all types, oracle, mssql, PostgreSQL
   static constexpr QordDbQueryRow kRows[] = {
      {"populateStatsCounterID",
       "INSERT INTO QOR_STAT_COUNTER (ENTITY_ID, DEVICE_ID, STAT_ID) SELECT ?, ?, ? FROM QOR_DUAL "
       "WHERE NOT EXISTS (SELECT 1 FROM QOR_STAT_COUNTER WHERE ENTITY_ID = ? AND DEVICE_ID = ? "
       "AND STAT_ID = ?)", nullptr, nullptr, nullptr},
      {"fetchStatsCounterID",
       "SELECT COUNTER_ID FROM QOR_STAT_COUNTER WHERE ENTITY_ID = ? AND DEVICE_ID = ? AND STAT_ID "
       "= ?", nullptr, nullptr, nullptr},
      {"fetchTimeSamplesByPartition",
       "SELECT TIME_ID, SAMPLE_TIME FROM QOR_SAMPLE_TIME1 WHERE PARTITION_ID = ? ORDER BY "
       "SAMPLE_TIME", nullptr, nullptr, nullptr},
      {"deleteTimeSamplesByPartition",
       "DELETE FROM QOR_SAMPLE_TIME1 WHERE PARTITION_ID = ?", nullptr, nullptr, nullptr},
      {"plenResourceInsertStatsDirect",
       "INSERT INTO QOR_USAGE_STAT (TIME_ID, RESOURCE_ID, STAT_ID, STAT_VAL) VALUES (?, ?, ?, ?)",
       nullptr, nullptr, nullptr},
      {"fetchStatsTimeID",
       "SELECT TIME_ID FROM QOR_SAMPLE_TIME1 WHERE SAMPLE_TIME = ? AND SAMPLE_INTERVAL = ?",
       nullptr, nullptr, nullptr},
      {"insertStatsTimeID",
       "INSERT INTO QOR_SAMPLE_TIME1 (TIME_ID, SAMPLE_TIME, SAMPLE_INTERVAL, PARTITION_ID) VALUES "
       "(?, ?, ?, ?)", nullptr, nullptr, nullptr},
      {"fetchUsageTimeID",
       "SELECT TIME_ID FROM QOR_USAGE_SAMPLE_TIME WHERE SAMPLE_TIME = ?", nullptr, nullptr,
       nullptr},
      {"insertUsageTimeID",
       "INSERT INTO QOR_USAGE_SAMPLE_TIME (TIME_ID, SAMPLE_TIME) VALUES (?, ?)", nullptr, nullptr,
       nullptr},
      {"loadRollupSettings",
       "SELECT INTERVAL_SEQ_NUM, INTERVAL_DEF_ID, INTERVAL_VAL, ROLLUP_ENABLED, STATS_LEVEL, "
       "NAME, LENGTH FROM QOR_STAT_INTERVAL_DEF ORDER BY INTERVAL_SEQ_NUM", nullptr, nullptr,
       nullptr},
      {"insertRollupSetting",
       "INSERT INTO QOR_STAT_INTERVAL_DEF (INTERVAL_SEQ_NUM, INTERVAL_DEF_ID, INTERVAL_VAL, "
       "ROLLUP_ENABLED, STATS_LEVEL, NAME, LENGTH) VALUES (?, ?, ?, ?, ?, ?, ?)", nullptr,
       "INSERT INTO QOR_STAT_INTERVAL_DEF WITH (ROWLOCK) (INTERVAL_SEQ_NUM, INTERVAL_DEF_ID, "
       "INTERVAL_VAL, ROLLUP_ENABLED, STATS_LEVEL, NAME, LENGTH) VALUES (?, ?, ?, ?, ?, ?, ?)",
       nullptr},
      {"updateRollupSetting",
       "UPDATE QOR_STAT_INTERVAL_DEF SET INTERVAL_VAL = ?, ROLLUP_ENABLED = ?, STATS_LEVEL = ?, "
       "NAME = ?, LENGTH = ? WHERE INTERVAL_SEQ_NUM = ?", nullptr,
       "UPDATE QOR_STAT_INTERVAL_DEF WITH (ROWLOCK) SET INTERVAL_VAL = ?, ROLLUP_ENABLED = ?, "
       "STATS_LEVEL = ?, NAME = ?, LENGTH = ? WHERE INTERVAL_SEQ_NUM = ?", nullptr},
      {"UpdateStatLevel",
       "UPDATE QOR_STAT_DEF SET STAT_LEVEL = ? WHERE ID = ?", nullptr,
       "UPDATE QOR_STAT_DEF WITH (ROWLOCK) SET STAT_LEVEL = ? WHERE ID = ?", nullptr},
      {"querySampleList1",
       "SELECT ST.SAMPLE_TIME, ST.SAMPLE_INTERVAL FROM QOR_SAMPLE_TIME1 ST WHERE ST.SAMPLE_TIME "
       ">= ? AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME", nullptr,
       "SELECT ST.SAMPLE_TIME, ST.SAMPLE_INTERVAL FROM QOR_SAMPLE_TIME1 ST WITH (NOLOCK) WHERE "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME", nullptr},
      {"querySampleList2",
       "SELECT ST.SAMPLE_TIME, ST.SAMPLE_INTERVAL FROM QOR_SAMPLE_TIME2 ST WHERE ST.SAMPLE_TIME "
       ">= ? AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME", nullptr,
       "SELECT ST.SAMPLE_TIME, ST.SAMPLE_INTERVAL FROM QOR_SAMPLE_TIME2 ST WITH (NOLOCK) WHERE "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME", nullptr},
      {"querySampleList3",
       "SELECT ST.SAMPLE_TIME, ST.SAMPLE_INTERVAL FROM QOR_SAMPLE_TIME3 ST WHERE ST.SAMPLE_TIME "
       ">= ? AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME", nullptr,
       "SELECT ST.SAMPLE_TIME, ST.SAMPLE_INTERVAL FROM QOR_SAMPLE_TIME3 ST WITH (NOLOCK) WHERE "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME", nullptr},
      {"querySampleList4",
       "SELECT ST.SAMPLE_TIME, ST.SAMPLE_INTERVAL FROM QOR_SAMPLE_TIME4 ST WHERE ST.SAMPLE_TIME "
       ">= ? AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME", nullptr,
       "SELECT ST.SAMPLE_TIME, ST.SAMPLE_INTERVAL FROM QOR_SAMPLE_TIME4 ST WITH (NOLOCK) WHERE "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME", nullptr},
      {"rollupJob1Status",
       nullptr,
       "select case when exists (select 1 from qor_sample_time1 where rollup_counter is null "
       "having (cast(sys_extract_utc(systimestamp) as date) - cast(min(sample_time) as date)) * "
       "24 > 3) and exists (select 1 from qor_stat_interval_def where interval_seq_num = 2 and "
       "rollup_enabled = 1) then 1 else 0 end from dual",
       "SELECT CASE WHEN EXISTS (SELECT 1 FROM QOR_SAMPLE_TIME1 WITH (NOLOCK) WHERE "
       "ROLLUP_COUNTER IS NULL HAVING DATEDIFF(HH, MIN(SAMPLE_TIME),GETUTCDATE()) > 3) AND EXISTS "
       "(SELECT 1 FROM QOR_STAT_INTERVAL_DEF WITH (NOLOCK) WHERE INTERVAL_SEQ_NUM = 2 AND "
       "ROLLUP_ENABLED = 1) THEN 1 ELSE 0 END",
       "select case when exists (select 1 from qor_sample_time1 where rollup_counter is null "
       "having extract(epoch from (timezone('UTC', now()) - min(sample_time))) / 3600 > 3) and "
       "exists (select 1 from qor_stat_interval_def where interval_seq_num = 2 and rollup_enabled "
       "= 1) then 1 else 0 end"},
      {"rollupJob2Status",
       nullptr,
       "select case when exists (select 1 from qor_sample_time2 where rollup_counter is null "
       "having (cast(sys_extract_utc(systimestamp) as date) - cast(min(sample_time) as date)) * "
       "24 > 6) and exists (select 1 from qor_stat_interval_def where interval_seq_num = 3 and "
       "rollup_enabled = 1) then 1 else 0 end from dual",
       "SELECT CASE WHEN EXISTS (SELECT 1 FROM QOR_SAMPLE_TIME2 WITH (NOLOCK) WHERE "
       "ROLLUP_COUNTER IS NULL HAVING DATEDIFF(HH, MIN(SAMPLE_TIME),GETUTCDATE()) > 6) AND EXISTS "
       "(SELECT 1 FROM QOR_STAT_INTERVAL_DEF WITH (NOLOCK) WHERE INTERVAL_SEQ_NUM = 3 AND "
       "ROLLUP_ENABLED = 1) THEN 1 ELSE 0 END",
       "select case when exists (select 1 from qor_sample_time2 where rollup_counter is null "
       "having extract(epoch from (timezone('UTC', now()) - min(sample_time))) / 3600 > 6) and "
       "exists (select 1 from qor_stat_interval_def where interval_seq_num = 3 and rollup_enabled "
       "= 1) then 1 else 0 end"},
      {"rollupJob3Status",
       nullptr,
       "select case when exists (select 1 from qor_sample_time3 where rollup_counter is null "
       "having (cast(sys_extract_utc(systimestamp) as date) - cast(min(sample_time) as date)) * "
       "24 > 72) and exists (select 1 from qor_stat_interval_def where interval_seq_num = 4 and "
       "rollup_enabled = 1) then 1 else 0 end from dual",
       "SELECT CASE WHEN EXISTS (SELECT 1 FROM QOR_SAMPLE_TIME3 WITH (NOLOCK) WHERE "
       "ROLLUP_COUNTER IS NULL HAVING DATEDIFF(DAY, MIN(SAMPLE_TIME),GETUTCDATE()) > 3) AND "
       "EXISTS (SELECT 1 FROM QOR_STAT_INTERVAL_DEF WITH (NOLOCK) WHERE INTERVAL_SEQ_NUM = 4 AND "
       "ROLLUP_ENABLED = 1) THEN 1 ELSE 0 END",
       "select case when exists (select 1 from qor_sample_time3 where rollup_counter is null "
       "having extract(epoch from (timezone('UTC', now()) - min(sample_time))) / 3600 > 72) and "
       "exists (select 1 from qor_stat_interval_def where interval_seq_num = 4 and rollup_enabled "
       "= 1) then 1 else 0 end"},
      {"insertStats",
       nullptr,
       "BEGIN load_stats_proc(?, ?, ?, ?, ?, ?, ?); END;",
       "{ call load_stats_proc(?, ?, ?, ?, ?, ?, ?) }",
       "BEGIN; select load_stats_proc(?, ?, ?, ?, ?, ?, ?); END;"},
      {"insertStatsDirect",
       nullptr,
       "INSERT INTO qor_hist_stat1 (counter_id, time_id, stat_val) VALUES (?, ?, ?)",
       "INSERT INTO QOR_HIST_STAT1 WITH (ROWLOCK) (COUNTER_ID, TIME_ID, STAT_VAL) VALUES (?, ?, ?)",
       "INSERT INTO qor_hist_stat1 (counter_id, time_id, stat_val) VALUES (?, ?, ?)"},
      {"truncateStatsPartition",
       nullptr,
       "truncate table qor_hist_stat1_%d",
       "TRUNCATE TABLE QOR_HIST_STAT1_%D",
       "truncate table qor_hist_stat1_%d"},
      {"updateOptimizerForStatsPartition",
       nullptr,
       "BEGIN dbms_stats.gather_table_stats(null, 'qor_hist_stat1_%d'); END;",
       "UPDATE STATISTICS QOR_HIST_STAT1_%D WITH FULLSCAN",
       "vacuum (analyze) qor_hist_stat1_%d"},
      {"plenResourceInsertStats",
       nullptr,
       "BEGIN load_usage_stats_proc(?, ?, ?, ?, ?, ?); END;",
       "{ call load_usage_stats_proc(?, ?, ?, ?, ?, ?) }",
       "BEGIN; select load_usage_stats_proc(); END;"},
      {"rollupStats1",
       nullptr,
       "BEGIN l_stats_rollup1_proc(); END;",
       "l_stats_rollup1_proc",
       "BEGIN; select l_stats_rollup1_proc(); END;"},
      {"rollupStats2",
       nullptr,
       "BEGIN l_stats_rollup2_proc(); END;",
       "l_stats_rollup2_proc",
       "BEGIN; select l_stats_rollup2_proc(); END;"},
      {"rollupStats3",
       nullptr,
       "BEGIN l_stats_rollup3_proc(); END;",
       "l_stats_rollup3_proc",
       "BEGIN; select l_stats_rollup3_proc(); END;"},
      {"purgeStats1",
       nullptr, nullptr, nullptr,
       "BEGIN; select purge_stat1_proc(); END;"},
      {"purgeStats2",
       nullptr,
       "BEGIN purge_stat2_proc(); END;",
       "purge_stat2_proc",
       "BEGIN; select purge_stat2_proc(); END;"},
      {"purgeStats3",
       nullptr,
       "BEGIN purge_stat3_proc(); END;",
       "purge_stat3_proc",
       "BEGIN; select purge_stat3_proc(); END;"},
      {"rule_topn1_proc",
       nullptr,
       "BEGIN rule_topn1_proc(); END;",
       "rule_topn1_proc",
       "BEGIN; select rule_topn1_proc(); END;"},
      {"rule_topn2_proc",
       nullptr,
       "BEGIN rule_topn2_proc(); END;",
       "rule_topn2_proc",
       "BEGIN; select rule_topn2_proc(); END;"},
      {"rule_topn3_proc",
       nullptr,
       "BEGIN rule_topn3_proc(); END;",
       "rule_topn3_proc",
       "BEGIN; select rule_topn3_proc(); END;"},
      {"rule_topn4_proc",
       nullptr,
       "BEGIN rule_topn4_proc(); END;",
       "rule_topn4_proc",
       "BEGIN; select rule_topn4_proc(); END;"},
      {"plenResourcePurgeStats",
       nullptr,
       "BEGIN purge_usage_stats_proc(); END;",
       "purge_usage_stats_proc",
       "BEGIN; select purge_usage_stats_proc(); END;"},
      {"deleteStats",
       nullptr,
       "BEGIN delete_stats_proc(?); END;",
       "{ call delete_stats_proc(?) }",
       "BEGIN; select delete_stats_proc(?); END;"},
      {"queryProviderId",
       nullptr,
       "SELECT id FROM qor_stat_id WHERE moid = ?",
       "SELECT ID FROM QOR_STAT_ID WITH (NOLOCK) WHERE MOID = ?",
       "SELECT id FROM qor_stat_id WHERE moid = ?"},
      {"queryStats",
       "SELECT S.SAMPLE_TIME, SC.STAT_ID, D.DEVICE_NAME, HS.STAT_VALUE FROM QOR_HIST_STAT HS, "
       "QOR_SAMPLE S, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.SAMPLE_ID = S.SAMPLE_ID AND "
       "HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID = ? AND "
       "S.SAMPLE_TIME >= ? AND S.SAMPLE_TIME <= ? ORDER BY S.SAMPLE_TIME", nullptr, nullptr,
       nullptr},
      {"queryStatsStatId",
       "SELECT S.SAMPLE_TIME, D.DEVICE_NAME, HS.STAT_VALUE FROM QOR_HIST_STAT HS, QOR_SAMPLE S, "
       "QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.SAMPLE_ID = S.SAMPLE_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND "
       "S.SAMPLE_TIME >= ? AND S.SAMPLE_TIME <= ? ORDER BY S.SAMPLE_TIME", nullptr, nullptr,
       nullptr},
      {"queryStatsStatIdDeviceId",
       "SELECT S.SAMPLE_TIME, HS.STAT_VALUE FROM QOR_HIST_STAT HS, QOR_SAMPLE S, QOR_STAT_COUNTER "
       "SC, QOR_DEVICE D WHERE HS.SAMPLE_ID = S.SAMPLE_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND "
       "SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND D.DEVICE_NAME = ? "
       "AND S.SAMPLE_TIME >= ? AND S.SAMPLE_TIME <= ? ORDER BY S.SAMPLE_TIME", nullptr, nullptr,
       nullptr},
      {"queryStatsStatIdNullDevice",
       nullptr,
       "select s.sample_time, hs.stat_value from qor_hist_stat hs, qor_sample s, qor_stat_counter "
       "st where hs.sample_id = s.sample_id and hs.counter_id = st.counter_id and st.entity_id = "
       "? and st.stat_id = ? and st.device_id is null and s.sample_time >= ? and s.sample_time <= "
       "? order by s.sample_time",
       "SELECT S.SAMPLE_TIME, HS.STAT_VALUE FROM QOR_HIST_STAT HS WITH (NOLOCK), QOR_SAMPLE S "
       "WITH (NOLOCK), QOR_STAT_COUNTER ST WITH (NOLOCK) WHERE HS.SAMPLE_ID = S.SAMPLE_ID AND "
       "HS.COUNTER_ID = ST.COUNTER_ID AND ST.ENTITY_ID = ? AND ST.STAT_ID = ? AND ST.DEVICE_ID = "
       "'' AND S.SAMPLE_TIME >= ? AND S.SAMPLE_TIME <= ? ORDER BY S.SAMPLE_TIME",
       "select s.sample_time, hs.stat_value from qor_hist_stat hs, qor_sample s, qor_stat_counter "
       "st where hs.sample_id = s.sample_id and hs.counter_id = st.counter_id and st.entity_id = "
       "? and st.stat_id = ? and st.device_id is null and s.sample_time >= ? and s.sample_time <= "
       "? order by s.sample_time"},
      {"queryAvailableMetric",
       "SELECT DISTINCT SC.STAT_ID, D.DEVICE_NAME FROM QOR_HIST_STAT HS, QOR_SAMPLE S, "
       "QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.SAMPLE_ID = S.SAMPLE_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID = ? AND S.SAMPLE_TIME >= ? "
       "AND S.SAMPLE_TIME <= ?", nullptr, nullptr, nullptr},
      {"queryStats1",
       nullptr,
       "select st.sample_time, sc.stat_id, d.device_name, hs.stat_val from qor_hist_stat1 hs, "
       "qor_sample_time1 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and "
       "sc.entity_id = ? and st.sample_time >= ? and st.sample_time <= ? order by st.sample_time",
       "SELECT ST.SAMPLE_TIME, SC.STAT_ID, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT1 HS WITH "
       "(NOLOCK), QOR_SAMPLE_TIME1 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), "
       "QOR_DEVICE D WITH (NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID = ? AND ST.SAMPLE_TIME >= ? "
       "AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, sc.stat_id, d.device_name, hs.stat_val from qor_hist_stat1 hs, "
       "qor_sample_time1 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and "
       "sc.entity_id = ? and st.sample_time >= ? and st.sample_time <= ? order by st.sample_time"},
      {"queryStatsStatId1",
       nullptr,
       "select st.sample_time, d.device_name, hs.stat_val from qor_hist_stat1 hs, "
       "qor_sample_time1 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and "
       "sc.entity_id = ? and sc.stat_id = ? and st.sample_time >= ? and st.sample_time <= ? order "
       "by st.sample_time",
       "SELECT ST.SAMPLE_TIME, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT1 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME1 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND ST.SAMPLE_TIME >= ? AND "
       "ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, d.device_name, hs.stat_val from qor_hist_stat1 hs, "
       "qor_sample_time1 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and "
       "sc.entity_id = ? and sc.stat_id = ? and st.sample_time >= ? and st.sample_time <= ? order "
       "by st.sample_time"},
      {"queryStatsStatIdDeviceId1",
       nullptr,
       "select st.sample_time, hs.stat_val from qor_hist_stat1 hs, qor_sample_time1 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and sc.entity_id = ? and "
       "sc.stat_id = ? and d.device_name = ? and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time",
       "SELECT ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT1 HS WITH (NOLOCK), QOR_SAMPLE_TIME1 "
       "ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH (NOLOCK) WHERE "
       "HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID "
       "AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND D.DEVICE_NAME = ? AND ST.SAMPLE_TIME >= ? AND "
       "ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, hs.stat_val from qor_hist_stat1 hs, qor_sample_time1 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and sc.entity_id = ? "
       "and sc.stat_id = ? and d.device_name = ? and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time"},
      {"queryStatsStatIdNullDevice1",
       nullptr,
       "select st.sample_time, hs.stat_val from qor_hist_stat1 hs, qor_sample_time1 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and sc.entity_id = ? and "
       "sc.stat_id = ? and d.device_name is null and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time",
       "SELECT ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT1 HS WITH (NOLOCK), QOR_SAMPLE_TIME1 "
       "ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH (NOLOCK) WHERE "
       "HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID "
       "AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND D.DEVICE_NAME = '' AND ST.SAMPLE_TIME >= ? "
       "AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, hs.stat_val from qor_hist_stat1 hs, qor_sample_time1 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and sc.entity_id = ? "
       "and sc.stat_id = ? and d.device_name = '' and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time"},
      {"queryAvailableMetric1",
       nullptr,
       "select distinct sc.stat_id, d.device_name from qor_hist_stat1 hs, qor_sample_time1 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and sc.entity_id = ? and "
       "st.sample_time >= ? and st.sample_time <= ?",
       "SELECT DISTINCT SC.STAT_ID, D.DEVICE_NAME FROM QOR_HIST_STAT1 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME1 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID = ? AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ?",
       "select distinct sc.stat_id, d.device_name from qor_hist_stat1 hs, qor_sample_time1 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and sc.entity_id = ? "
       "and st.sample_time >= ? and st.sample_time <= ?"},
      {"queryStats2",
       nullptr,
       "select st.sample_time, sc.stat_id, d.device_name, hs.stat_val from qor_hist_stat2 hs, "
       "qor_sample_time2 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and "
       "sc.entity_id = ? and st.sample_time >= ? and st.sample_time <= ? order by st.sample_time",
       "SELECT ST.SAMPLE_TIME, SC.STAT_ID, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT2 HS WITH "
       "(NOLOCK), QOR_SAMPLE_TIME2 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), "
       "QOR_DEVICE D WITH (NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID = ? AND ST.SAMPLE_TIME >= ? "
       "AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, sc.stat_id, d.device_name, hs.stat_val from qor_hist_stat2 hs, "
       "qor_sample_time2 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and "
       "sc.entity_id = ? and st.sample_time >= ? and st.sample_time <= ? order by st.sample_time"},
      {"queryStatsStatId2",
       nullptr,
       "select st.sample_time, d.device_name, hs.stat_val from qor_hist_stat2 hs, "
       "qor_sample_time2 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and "
       "sc.entity_id = ? and sc.stat_id = ? and st.sample_time >= ? and st.sample_time <= ? order "
       "by st.sample_time",
       "SELECT ST.SAMPLE_TIME, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT2 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME2 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND ST.SAMPLE_TIME >= ? AND "
       "ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, d.device_name, hs.stat_val from qor_hist_stat2 hs, "
       "qor_sample_time2 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and "
       "sc.entity_id = ? and sc.stat_id = ? and st.sample_time >= ? and st.sample_time <= ? order "
       "by st.sample_time"},
      {"queryStatsStatIdDeviceId2",
       nullptr,
       "select st.sample_time, hs.stat_val from qor_hist_stat2 hs, qor_sample_time2 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and sc.entity_id = ? and "
       "sc.stat_id = ? and d.device_name = ? and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time",
       "SELECT ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT2 HS WITH (NOLOCK), QOR_SAMPLE_TIME2 "
       "ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH (NOLOCK) WHERE "
       "HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID "
       "AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND D.DEVICE_NAME = ? AND ST.SAMPLE_TIME >= ? AND "
       "ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, hs.stat_val from qor_hist_stat2 hs, qor_sample_time2 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and sc.entity_id = ? "
       "and sc.stat_id = ? and d.device_name = ? and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time"},
      {"queryStatsStatIdNullDevice2",
       nullptr,
       "select st.sample_time, hs.stat_val from qor_hist_stat2 hs, qor_sample_time2 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and sc.entity_id = ? and "
       "sc.stat_id = ? and d.device_name is null and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time",
       "SELECT ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT2 HS WITH (NOLOCK), QOR_SAMPLE_TIME2 "
       "ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH (NOLOCK) WHERE "
       "HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID "
       "AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND D.DEVICE_NAME = '' AND ST.SAMPLE_TIME >= ? "
       "AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, hs.stat_val from qor_hist_stat2 hs, qor_sample_time2 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and sc.entity_id = ? "
       "and sc.stat_id = ? and d.device_name = '' and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time"},
      {"queryAvailableMetric2",
       nullptr,
       "select distinct sc.stat_id, d.device_name from qor_hist_stat2 hs, qor_sample_time2 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and sc.entity_id = ? and "
       "st.sample_time >= ? and st.sample_time <= ?",
       "SELECT DISTINCT SC.STAT_ID, D.DEVICE_NAME FROM QOR_HIST_STAT2 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME2 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID = ? AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ?",
       "select distinct sc.stat_id, d.device_name from qor_hist_stat2 hs, qor_sample_time2 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and sc.entity_id = ? "
       "and st.sample_time >= ? and st.sample_time <= ?"},
      {"queryStats3",
       nullptr,
       "select st.sample_time, sc.stat_id, d.device_name, hs.stat_val from qor_hist_stat3 hs, "
       "qor_sample_time3 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and "
       "sc.entity_id = ? and st.sample_time >= ? and st.sample_time <= ? order by st.sample_time",
       "SELECT ST.SAMPLE_TIME, SC.STAT_ID, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT3 HS WITH "
       "(NOLOCK), QOR_SAMPLE_TIME3 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), "
       "QOR_DEVICE D WITH (NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID = ? AND ST.SAMPLE_TIME >= ? "
       "AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, sc.stat_id, d.device_name, hs.stat_val from qor_hist_stat3 hs, "
       "qor_sample_time3 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and "
       "sc.entity_id = ? and st.sample_time >= ? and st.sample_time <= ? order by st.sample_time"},
      {"queryStatsStatId3",
       nullptr,
       "select st.sample_time, d.device_name, hs.stat_val from qor_hist_stat3 hs, "
       "qor_sample_time3 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and "
       "sc.entity_id = ? and sc.stat_id = ? and st.sample_time >= ? and st.sample_time <= ? order "
       "by st.sample_time",
       "SELECT ST.SAMPLE_TIME, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT3 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME3 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND ST.SAMPLE_TIME >= ? AND "
       "ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, d.device_name, hs.stat_val from qor_hist_stat3 hs, "
       "qor_sample_time3 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and "
       "sc.entity_id = ? and sc.stat_id = ? and st.sample_time >= ? and st.sample_time <= ? order "
       "by st.sample_time"},
      {"queryStatsStatIdDeviceId3",
       nullptr,
       "select st.sample_time, hs.stat_val from qor_hist_stat3 hs, qor_sample_time3 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and sc.entity_id = ? and "
       "sc.stat_id = ? and d.device_name = ? and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time",
       "SELECT ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT3 HS WITH (NOLOCK), QOR_SAMPLE_TIME3 "
       "ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH (NOLOCK) WHERE "
       "HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID "
       "AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND D.DEVICE_NAME = ? AND ST.SAMPLE_TIME >= ? AND "
       "ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, hs.stat_val from qor_hist_stat3 hs, qor_sample_time3 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and sc.entity_id = ? "
       "and sc.stat_id = ? and d.device_name = ? and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time"},
      {"queryStatsStatIdNullDevice3",
       nullptr,
       "select st.sample_time, hs.stat_val from qor_hist_stat3 hs, qor_sample_time3 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and sc.entity_id = ? and "
       "sc.stat_id = ? and d.device_name is null and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time",
       "SELECT ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT3 HS WITH (NOLOCK), QOR_SAMPLE_TIME3 "
       "ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH (NOLOCK) WHERE "
       "HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID "
       "AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND D.DEVICE_NAME = '' AND ST.SAMPLE_TIME >= ? "
       "AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, hs.stat_val from qor_hist_stat3 hs, qor_sample_time3 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and sc.entity_id = ? "
       "and sc.stat_id = ? and d.device_name = '' and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time"},
      {"queryAvailableMetric3",
       nullptr,
       "select distinct sc.stat_id, d.device_name from qor_hist_stat3 hs, qor_sample_time3 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and sc.entity_id = ? and "
       "st.sample_time >= ? and st.sample_time <= ?",
       "SELECT DISTINCT SC.STAT_ID, D.DEVICE_NAME FROM QOR_HIST_STAT3 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME3 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID = ? AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ?",
       "select distinct sc.stat_id, d.device_name from qor_hist_stat3 hs, qor_sample_time3 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and sc.entity_id = ? "
       "and st.sample_time >= ? and st.sample_time <= ?"},
      {"queryStats4",
       nullptr,
       "select st.sample_time, sc.stat_id, d.device_name, hs.stat_val from qor_hist_stat4 hs, "
       "qor_sample_time4 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and "
       "sc.entity_id = ? and st.sample_time >= ? and st.sample_time <= ? order by st.sample_time",
       "SELECT ST.SAMPLE_TIME, SC.STAT_ID, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT4 HS WITH "
       "(NOLOCK), QOR_SAMPLE_TIME4 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), "
       "QOR_DEVICE D WITH (NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID = ? AND ST.SAMPLE_TIME >= ? "
       "AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, sc.stat_id, d.device_name, hs.stat_val from qor_hist_stat4 hs, "
       "qor_sample_time4 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and "
       "sc.entity_id = ? and st.sample_time >= ? and st.sample_time <= ? order by st.sample_time"},
      {"queryStatsStatId4",
       nullptr,
       "select st.sample_time, d.device_name, hs.stat_val from qor_hist_stat4 hs, "
       "qor_sample_time4 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and "
       "sc.entity_id = ? and sc.stat_id = ? and st.sample_time >= ? and st.sample_time <= ? order "
       "by st.sample_time",
       "SELECT ST.SAMPLE_TIME, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT4 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME4 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND ST.SAMPLE_TIME >= ? AND "
       "ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, d.device_name, hs.stat_val from qor_hist_stat4 hs, "
       "qor_sample_time4 st, qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and "
       "hs.counter_id = sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and "
       "sc.entity_id = ? and sc.stat_id = ? and st.sample_time >= ? and st.sample_time <= ? order "
       "by st.sample_time"},
      {"queryStatsStatIdDeviceId4",
       nullptr,
       "select st.sample_time, hs.stat_val from qor_hist_stat4 hs, qor_sample_time4 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and sc.entity_id = ? and "
       "sc.stat_id = ? and d.device_name = ? and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time",
       "SELECT ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT4 HS WITH (NOLOCK), QOR_SAMPLE_TIME4 "
       "ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH (NOLOCK) WHERE "
       "HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID "
       "AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND D.DEVICE_NAME = ? AND ST.SAMPLE_TIME >= ? AND "
       "ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, hs.stat_val from qor_hist_stat4 hs, qor_sample_time4 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and sc.entity_id = ? "
       "and sc.stat_id = ? and d.device_name = ? and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time"},
      {"queryStatsStatIdNullDevice4",
       nullptr,
       "select st.sample_time, hs.stat_val from qor_hist_stat4 hs, qor_sample_time4 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and sc.entity_id = ? and "
       "sc.stat_id = ? and d.device_name is null and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time",
       "SELECT ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT4 HS WITH (NOLOCK), QOR_SAMPLE_TIME4 "
       "ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH (NOLOCK) WHERE "
       "HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID "
       "AND SC.ENTITY_ID = ? AND SC.STAT_ID = ? AND D.DEVICE_NAME = '' AND ST.SAMPLE_TIME >= ? "
       "AND ST.SAMPLE_TIME <= ? ORDER BY ST.SAMPLE_TIME",
       "select st.sample_time, hs.stat_val from qor_hist_stat4 hs, qor_sample_time4 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and sc.entity_id = ? "
       "and sc.stat_id = ? and d.device_name = '' and st.sample_time >= ? and st.sample_time <= ? "
       "order by st.sample_time"},
      {"queryAvailableMetric4",
       nullptr,
       "select distinct sc.stat_id, d.device_name from qor_hist_stat4 hs, qor_sample_time4 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and nvl(sc.device_id,1) = nvl(d.device_id,1) and sc.entity_id = ? and "
       "st.sample_time >= ? and st.sample_time <= ?",
       "SELECT DISTINCT SC.STAT_ID, D.DEVICE_NAME FROM QOR_HIST_STAT4 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME4 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID = ? AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ?",
       "select distinct sc.stat_id, d.device_name from qor_hist_stat4 hs, qor_sample_time4 st, "
       "qor_stat_counter sc, qor_device d where hs.time_id = st.time_id and hs.counter_id = "
       "sc.counter_id and coalesce(sc.device_id,1) = coalesce(d.device_id,1) and sc.entity_id = ? "
       "and st.sample_time >= ? and st.sample_time <= ?"},
      {"queryAllAvailableMetric",
       nullptr,
       "select distinct sc.stat_id, d.device_name from qor_stat_counter sc, qor_device d where "
       "nvl(sc.device_id,1) = nvl(d.device_id,1) and sc.entity_id = ?",
       "SELECT DISTINCT SC.STAT_ID, D.DEVICE_NAME FROM QOR_STAT_COUNTER SC WITH (NOLOCK), "
       "QOR_DEVICE D WITH (NOLOCK) WHERE SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID = ?",
       "select distinct sc.stat_id, d.device_name from qor_stat_counter sc, qor_device d where "
       "coalesce(sc.device_id,1) = coalesce(d.device_id,1) and sc.entity_id = ?"},
      {"queryStatsEx1",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, SC.STAT_ID, D.DEVICE_NAME, HS.STAT_VAL FROM "
       "QOR_HIST_STAT1 HS, QOR_SAMPLE_TIME1 ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE "
       "HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID "
       "AND SC.ENTITY_ID IN (%1) AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME", nullptr,
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, SC.STAT_ID, D.DEVICE_NAME, HS.STAT_VAL FROM "
       "QOR_HIST_STAT1 HS WITH (NOLOCK), QOR_SAMPLE_TIME1 ST WITH (NOLOCK), QOR_STAT_COUNTER SC "
       "WITH (NOLOCK), QOR_DEVICE D WITH (NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID "
       "= SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsStatIdEx1",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT1 HS, "
       "QOR_SAMPLE_TIME1 ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND "
       "HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND "
       "SC.STAT_ID = ? AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, "
       "ST.SAMPLE_TIME", nullptr,
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT1 HS "
       "WITH (NOLOCK), QOR_SAMPLE_TIME1 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), "
       "QOR_DEVICE D WITH (NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsStatIdDeviceIdEx1",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT1 HS, QOR_SAMPLE_TIME1 "
       "ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND D.DEVICE_NAME = ? AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME", nullptr,
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT1 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME1 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? AND D.DEVICE_NAME = ? AND "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsStatIdNullDeviceEx1",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT1 HS, QOR_SAMPLE_TIME1 "
       "ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND D.DEVICE_NAME = '' AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT1 HS, QOR_SAMPLE_TIME1 "
       "ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND D.DEVICE_NAME IS NULL AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT1 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME1 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? AND D.DEVICE_NAME = '' AND "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsEx2",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, SC.STAT_ID, D.DEVICE_NAME, HS.STAT_VAL FROM "
       "QOR_HIST_STAT2 HS, QOR_SAMPLE_TIME2 ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE "
       "HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID "
       "AND SC.ENTITY_ID IN (%1) AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME", nullptr,
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, SC.STAT_ID, D.DEVICE_NAME, HS.STAT_VAL FROM "
       "QOR_HIST_STAT2 HS WITH (NOLOCK), QOR_SAMPLE_TIME2 ST WITH (NOLOCK), QOR_STAT_COUNTER SC "
       "WITH (NOLOCK), QOR_DEVICE D WITH (NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID "
       "= SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsStatIdEx2",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT2 HS, "
       "QOR_SAMPLE_TIME2 ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND "
       "HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND "
       "SC.STAT_ID = ? AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, "
       "ST.SAMPLE_TIME", nullptr,
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT2 HS "
       "WITH (NOLOCK), QOR_SAMPLE_TIME2 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), "
       "QOR_DEVICE D WITH (NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsStatIdDeviceIdEx2",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT2 HS, QOR_SAMPLE_TIME2 "
       "ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND D.DEVICE_NAME = ? AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME", nullptr,
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT2 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME2 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? AND D.DEVICE_NAME = ? AND "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsStatIdNullDeviceEx2",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT2 HS, QOR_SAMPLE_TIME2 "
       "ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND D.DEVICE_NAME = '' AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT2 HS, QOR_SAMPLE_TIME2 "
       "ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND D.DEVICE_NAME IS NULL AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT2 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME2 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? AND D.DEVICE_NAME = '' AND "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsEx3",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, SC.STAT_ID, D.DEVICE_NAME, HS.STAT_VAL FROM "
       "QOR_HIST_STAT3 HS, QOR_SAMPLE_TIME3 ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE "
       "HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID "
       "AND SC.ENTITY_ID IN (%1) AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME", nullptr,
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, SC.STAT_ID, D.DEVICE_NAME, HS.STAT_VAL FROM "
       "QOR_HIST_STAT3 HS WITH (NOLOCK), QOR_SAMPLE_TIME3 ST WITH (NOLOCK), QOR_STAT_COUNTER SC "
       "WITH (NOLOCK), QOR_DEVICE D WITH (NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID "
       "= SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsStatIdEx3",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT3 HS, "
       "QOR_SAMPLE_TIME3 ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND "
       "HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND "
       "SC.STAT_ID = ? AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, "
       "ST.SAMPLE_TIME", nullptr,
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT3 HS "
       "WITH (NOLOCK), QOR_SAMPLE_TIME3 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), "
       "QOR_DEVICE D WITH (NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsStatIdDeviceIdEx3",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT3 HS, QOR_SAMPLE_TIME3 "
       "ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND D.DEVICE_NAME = ? AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME", nullptr,
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT3 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME3 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? AND D.DEVICE_NAME = ? AND "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsStatIdNullDeviceEx3",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT3 HS, QOR_SAMPLE_TIME3 "
       "ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND D.DEVICE_NAME = '' AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT3 HS, QOR_SAMPLE_TIME3 "
       "ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND D.DEVICE_NAME IS NULL AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT3 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME3 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? AND D.DEVICE_NAME = '' AND "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsEx4",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, SC.STAT_ID, D.DEVICE_NAME, HS.STAT_VAL FROM "
       "QOR_HIST_STAT4 HS, QOR_SAMPLE_TIME4 ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE "
       "HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID "
       "AND SC.ENTITY_ID IN (%1) AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME", nullptr,
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, SC.STAT_ID, D.DEVICE_NAME, HS.STAT_VAL FROM "
       "QOR_HIST_STAT4 HS WITH (NOLOCK), QOR_SAMPLE_TIME4 ST WITH (NOLOCK), QOR_STAT_COUNTER SC "
       "WITH (NOLOCK), QOR_DEVICE D WITH (NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID "
       "= SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsStatIdEx4",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT4 HS, "
       "QOR_SAMPLE_TIME4 ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND "
       "HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND "
       "SC.STAT_ID = ? AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, "
       "ST.SAMPLE_TIME", nullptr,
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, D.DEVICE_NAME, HS.STAT_VAL FROM QOR_HIST_STAT4 HS "
       "WITH (NOLOCK), QOR_SAMPLE_TIME4 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), "
       "QOR_DEVICE D WITH (NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsStatIdDeviceIdEx4",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT4 HS, QOR_SAMPLE_TIME4 "
       "ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND D.DEVICE_NAME = ? AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME", nullptr,
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT4 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME4 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? AND D.DEVICE_NAME = ? AND "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
      {"queryStatsStatIdNullDeviceEx4",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT4 HS, QOR_SAMPLE_TIME4 "
       "ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND D.DEVICE_NAME = '' AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT4 HS, QOR_SAMPLE_TIME4 "
       "ST, QOR_STAT_COUNTER SC, QOR_DEVICE D WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = "
       "SC.COUNTER_ID AND SC.DEVICE_ID = D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? "
       "AND D.DEVICE_NAME IS NULL AND ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY "
       "SC.ENTITY_ID, ST.SAMPLE_TIME",
       "SELECT SC.ENTITY_ID, ST.SAMPLE_TIME, HS.STAT_VAL FROM QOR_HIST_STAT4 HS WITH (NOLOCK), "
       "QOR_SAMPLE_TIME4 ST WITH (NOLOCK), QOR_STAT_COUNTER SC WITH (NOLOCK), QOR_DEVICE D WITH "
       "(NOLOCK) WHERE HS.TIME_ID = ST.TIME_ID AND HS.COUNTER_ID = SC.COUNTER_ID AND SC.DEVICE_ID "
       "= D.DEVICE_ID AND SC.ENTITY_ID IN (%1) AND SC.STAT_ID = ? AND D.DEVICE_NAME = '' AND "
       "ST.SAMPLE_TIME >= ? AND ST.SAMPLE_TIME <= ? ORDER BY SC.ENTITY_ID, ST.SAMPLE_TIME",
       nullptr},
   };
   // The rows outlive the call because the array is static. Besides bound question marks, some
   // texts hold %d, %D or %1, which must be replaced in the text before it is run, since a table
   // name or a list of varying length cannot be one bound value: partition 5 turns
   // qor_hist_stat1_%d into qor_hist_stat1_5. In the Oracle and PostgreSQL level queries, nvl and
   // coalesce turn a null device id into 1 on both sides, so two nulls join as 1 = 1, where plain
   // equality would drop the row. For rollupJob1Status, an oldest pending sample 4 hours old
   // passes the 3 hour limit.
   return kRows;
}
